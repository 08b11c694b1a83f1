/*
 * Turns a failed FlashResult into the outcome's failure. Outcome::Fail decides whether this is the
 * first failure, and only then are the file, problem words, line, difference or address, and row
 * copied over, each only when the result has it.
 */
#include "procedures/flash_failure.h"

namespace zev {

bool FailFlash(Outcome& outcome, Step step, const FlashResult& result) {
  const bool toldInWords = step == Step::kCompare || step == Step::kImageFile || step == Step::kBackupWrite;
  const bool fileProblem = result.code == kBadImageFile;
  if (!outcome.Fail(step, toldInWords ? kOk : result.code, result.cause, fileProblem)) return false;
  Failure& f = outcome.failure;
  f.file = result.file;
  f.detail = result.problem;
  if (result.line > 0) f.line = result.line;
  if (result.difference) {
    f.address = result.difference->address;
    f.expected = result.difference->expected;
    f.found = result.difference->found;
  } else if (result.address) {
    f.address = result.address;
  }
  if (result.row) f.row = result.row;
  return true;
}

}  // namespace zev
