// The management API: POST with form fields, answers in the envelope
// {code, msg, data}. A refusal (code -1) or a transport failure becomes an
// ApiError carrying the server's own message, for the control that asked.

export class ApiError extends Error {}

function formOf(fields) {
  const body = new URLSearchParams();
  for (const [k, v] of Object.entries(fields || {})) {
    if (v === undefined || v === null) continue;
    body.append(k, String(v));
  }
  return body;
}

export async function api(path, fields) {
  let res;
  try {
    res = await fetch(path, { method: "POST", body: formOf(fields) });
  } catch (e) {
    throw new ApiError(String(e.message || e));
  }
  if (!res.ok) throw new ApiError(`HTTP ${res.status}`);
  let env;
  try {
    env = await res.json();
  } catch {
    throw new ApiError("The server's answer is not JSON");
  }
  if (env.code !== 0) throw new ApiError(env.msg || "Refused");
  return env.data;
}

// Fetches a file answer (POST, or GET when `fields` is null) and hands it to
// the browser as a download under the name the server offers.
export async function download(path, fields, fallbackName) {
  let res;
  try {
    res = fields === null ? await fetch(path) : await fetch(path, { method: "POST", body: formOf(fields) });
  } catch (e) {
    throw new ApiError(String(e.message || e));
  }
  if (!res.ok) throw new ApiError(`HTTP ${res.status}`);
  const type = res.headers.get("Content-Type") || "";
  // A refusal comes back as the JSON envelope instead of a file.
  if (type.startsWith("text/html")) {
    const env = await res.json().catch(() => null);
    if (env && env.code !== 0) throw new ApiError(env.msg || "Refused");
  }
  const disposition = res.headers.get("Content-Disposition") || "";
  const m = /filename="?([^";]+)"?/.exec(disposition);
  const blob = await res.blob();
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = m ? m[1] : fallbackName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
