// The JSON report of a run: every picture with its source, output, status
// and the reason it was skipped.
#pragma once

#include <string>

#include "BatchRun.h"

namespace brisklume {

std::string ReportJson(const BatchResult& result);

// Raises FileError when the file cannot be written.
void WriteReport(const std::string& file, const BatchResult& result);

}  // namespace brisklume
