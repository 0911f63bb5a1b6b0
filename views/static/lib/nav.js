// In-page navigation: every page route of the server serves the same page, so
// moving between screens only changes the address and re-renders.
const listeners = new Set();

export function navigate(url) {
  if (url === location.pathname + location.search) return;
  history.pushState(null, "", url);
  for (const fn of listeners) fn();
}

export function onNavigate(fn) {
  listeners.add(fn);
  const pop = () => fn();
  window.addEventListener("popstate", pop);
  return () => {
    listeners.delete(fn);
    window.removeEventListener("popstate", pop);
  };
}

export function queryParam(name) {
  return new URLSearchParams(location.search).get(name);
}

// A link that navigates in the page (and still opens in a new tab on a
// middle or modified click).
export function onLinkClick(e) {
  if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
  e.preventDefault();
  navigate(e.currentTarget.getAttribute("href"));
}
