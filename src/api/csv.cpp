#include "api/csv.hpp"

#include "api/text.hpp"

namespace tansel::api {

bool CsvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return StartsWithSpace(field);
}

std::string EncodeCsv(const std::vector<CsvRow>& rows) {
  std::string out = "\xEF\xBB\xBF";
  for (const auto& row : rows) {
    bool first = true;
    for (const auto& field : row) {
      if (!first) out += ',';
      first = false;
      if (!CsvFieldNeedsQuotes(field)) {
        out += field;
        continue;
      }
      out += '"';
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
