#pragma once
// CSV downloads (the port list, the usage statistics): UTF-8 with a byte-order
// mark so spreadsheet programs read the names right, "," between fields and a
// bare LF after every line.
#include <string>
#include <string_view>
#include <vector>

#include "api/http_types.hpp"

namespace tansel::api {

using CsvRow = std::vector<std::string>;

// Whether a field is written between double quotes: it holds a comma, a
// double quote, CR or LF, starts with white space, or is exactly "\." (which
// some readers take for an end-of-data marker). An empty field never is.
bool CsvFieldNeedsQuotes(std::string_view field);

// Whether a spreadsheet program would take a cell for a formula: it starts with
// '=', '+', '-', '@', a tab or a carriage return. Such a cell is written with a
// single quote in front (the spreadsheets' own mark for "text").
bool CsvFieldStartsFormula(std::string_view field);

// The byte-order mark, then every row as given (the caller supplies the header
// row), formula-like cells written as text.
std::string EncodeCsv(const std::vector<CsvRow>& rows);

// A file download named `file_name` + ".csv" holding EncodeCsv(rows).
ApiResponse DownloadCsv(std::string_view file_name, const std::vector<CsvRow>& rows);

}  // namespace tansel::api
