// A job: what a run does to every picture and where the results go, as the
// window's option pages hold it, apart from the pictures it runs on, the
// number of threads and the machine's limits. As text it is a job file,
// which the window's presets are and brisklume-cli writes (--save-job) and
// runs (--job).
//
// The text has one option a line, "name = value", named as brisklume-cli's
// long option (without its dashes) and taking the values that option
// takes; an on/off option takes "true" or "false". A value in double
// quotes keeps its spaces and may hold \" \\ \n \r \t. Empty lines and
// lines that begin with "#" are left out. Each option may stand once; an
// option that is not named keeps the value a job starts with
// (DefaultJobSettings). Folders and files are named by absolute paths, so a
// job means the same wherever it is run from.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/BatchRun.h"
#include "core/RunPacking.h"

namespace brisklume {

struct JobDescription {
  // The options of the job; the pictures, threads, shard and memory limit
  // are not a job's and stay as a batch starts.
  BatchOptions batch;
  // The package's format when batch.target is Staging.
  std::optional<PackFormat> pack;
};

// A job text that cannot be read: what() names the file, when there is
// one, and the line ("jobs/web.job, line 4: unknown option \"qualty\"").
class JobFileError : public std::runtime_error {
 public:
  JobFileError(int line, const std::string& message, const std::string& file = {});
  int line;             // from 1; 0 when the text as a whole is at fault
  std::string message;  // what is wrong, without the file and line
};

// The names a job text takes, in the order JobText writes them.
std::vector<std::string_view> JobOptionNames();

// The job as text: a comment line, then the options in effect (an effect's
// level only while the effect is on, the rotation's background only while
// rotating, and so on), each choice by its name.
std::string JobText(const JobDescription& job);

// The job a text describes. Raises JobFileError for a line that is not
// "name = value", an unknown or repeated name, a value the option does not
// take (out of its range, not one of its choices, a relative path), and
// options that exclude each other (output-dir, pdf and zip; watermark-text
// and watermark-image; more than one of size, percent and preset without
// resize).
JobDescription ParseJobText(std::string_view text);

// The texts a colour and a font are written in, in job files and on the
// command line alike: "#RRGGBB" or a colour name of the colour box, and
// "FAMILY[:SIZE][:bold][:italic][:underline][:strikeout]". Raise
// std::invalid_argument saying what is wrong.
TColor ParseColorText(const std::string& text);
TFont ParseFontText(const std::string& text);

// The job of a file; raises FileError when it cannot be read, and
// JobFileError with the file's name before the line.
JobDescription ReadJobFile(const std::string& path);
// Writes the job's text to `path` whole or not at all, once it has been read
// back as the same job (JobFileError when it would not be: a relative
// path, an empty one). Raises FileError when it cannot be written.
void WriteJobFile(const std::string& path, const JobDescription& job);

}  // namespace brisklume
