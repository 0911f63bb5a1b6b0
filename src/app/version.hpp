#pragma once
// The two requests made to the vendor's API server once per start: the
// activity report (the program was opened, with the data file's size) and the
// version check (the server alone decides whether a download is offered).
//
// The server's base address is TANSEL_VENDOR_API (e.g. https://api.example);
// when it is unset or empty neither request is sent, so a machine without
// outside network never waits on them.
#include <chrono>
#include <map>
#include <string>

namespace tansel::app {

inline constexpr std::chrono::milliseconds kVendorRequestLimit{10'000};

// The vendor API base address without trailing slashes; empty when unset.
std::string VendorApiBase();

// `fields` as application/x-www-form-urlencoded: keys sorted, key and value
// escaped in query style (space as "+", unreserved bytes kept, the rest %XX),
// joined by "&".
std::string EncodeForm(const std::map<std::string, std::string>& fields);

// POSTs `param` form-encoded to `post_url` with the given Content-Type and
// extra headers (names put in canonical form). One overall time limit covers
// connecting, sending and the whole answer. Server certificates are verified
// against the system's authorities plus, when TANSEL_CA_FILE is set, that PEM
// file's. Returns the whole answer body whatever the HTTP status; when the
// request cannot be made or no answer arrives, an empty text and `*error`
// set. An answer cut short after its head returns what was read, no error.
std::string HttpPostHeader(const std::string& post_url, const std::map<std::string, std::string>& param,
                           const std::string& content_type, const std::map<std::string, std::string>& header,
                           std::string* error = nullptr,
                           std::chrono::milliseconds limit = kVendorRequestLimit);

// The activity report. A data file that cannot be opened or measured is
// fatal (console error, exit status 1), whether or not the report is sent.
void StatsUp();

// The version check; may show a message box and wait for the user.
void VersionInit();

}  // namespace tansel::app
