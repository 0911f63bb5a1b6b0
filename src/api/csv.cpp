/*
 * Writes rows as CSV text and wraps them in a file download. EncodeCsv first turns formula-like
 * cells into text by prefixing a single quote. It then quotes a field only when
 * CsvFieldNeedsQuotes asks for it, doubling each inner double quote.
 */
#include "api/csv.hpp"

#include "api/text.hpp"

namespace tansel::api {

bool CsvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return StartsWithSpace(field);
}

bool CsvFieldStartsFormula(std::string_view field) {
  return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

std::string EncodeCsv(const std::vector<CsvRow>& rows) {
  std::string out = "\xEF\xBB\xBF";
  // One buffer is reused for every defused cell; `chosen` points either at the original cell or at
  // this buffer.
  std::string defused;
  for (const auto& row : rows) {
    bool first = true;
    for (const auto& cell : row) {
      if (!first) out += ',';
      first = false;
      // Names and URLs come from users and visited sites: a cell a spreadsheet
      // would run as a formula is written as text instead.
      const std::string* chosen = &cell;
      // The formula check runs before the quoting decision, so quoting sees the prefixed text:
      // =1,2 becomes '=1,2, which still holds a comma and is written as "'=1,2".
      if (CsvFieldStartsFormula(cell)) {
        defused = "'" + cell;
        chosen = &defused;
      }
      const std::string& field = *chosen;
      if (!CsvFieldNeedsQuotes(field)) {
        out += field;
        continue;
      }
      out += '"';
      // Each inner double quote is written twice, so a"b comes out as "a""b".
      for (char c : field) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

ApiResponse DownloadCsv(std::string_view file_name, const std::vector<CsvRow>& rows) {
  ApiResponse res;
  res.status = 200;
  res.headers.emplace_back("Content-Type", "application/octet-stream");
  res.headers.emplace_back("Accept-Ranges", "bytes");
  res.headers.emplace_back("Content-Disposition", "attachment; filename=" + std::string(file_name) + ".csv");
  res.body = EncodeCsv(rows);
  return res;
}

}  // namespace tansel::api
