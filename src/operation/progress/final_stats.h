// The operation report's parts, for ccFinalStats and its tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

class DccStatusBlock;

// The report's file name, in the error log's directory.
constexpr char DCC_REPORT_FILE_NAME[] = "qelreport.html";

// Wide text as HTML content in UTF-8: & < > " and ' escaped; an unpaired
// surrogate becomes U+FFFD.
std::string ccHtmlText(const std::u16string& text);
// A count with the locale's thousands separator.
std::u16string ccFormatCount(uint64_t n);
// Bytes with their unit ("512 B", "1.50 KB", ... "TB").
std::u16string ccFormatBytes(uint64_t n);
// KB per second over a time in microseconds, two decimals.
std::u16string ccFormatRate(uint64_t bytes, double micros);
// The report's path: the error log's directory (up to its last delimiter;
// the current directory when it has none) and DCC_REPORT_FILE_NAME, as a
// Linux path ("" when the name cannot be mapped).
std::string ccReportPath(const qsChar* errorLogName);
// Writes the report of the totals (the moment of writing in wall seconds)
// through a temporary file renamed over the old report, so that a failed
// write keeps the previous one. 0, or the file system's error.
uint32_t ccWriteReport(const std::string& path, DccStatusBlock* totals, int64_t wallSeconds);
