#pragma once
// The outbox: records the record database could not take yet, as JSON
// Lines, kept until a later run or `zevlink-cli records push` has them
// stored. A record goes in before it is sent and comes out only once the
// server has confirmed it, so a process killed at any moment leaves it in
// one of the two (or, for a moment, in both, which a resend makes good:
// the database keys records by their id).
//
// Several processes (and a station's threads) use one outbox: every
// change is made under an advisory lock on a file beside it
// (OUTBOX.lock). The lock is not taken on the outbox itself because a
// rewrite puts a new file in its place, and a writer that had waited on
// the old one would append to a file nobody reads again.

#include <string>
#include <vector>

#include "files/appended_line.h"

namespace zev::records {

// $XDG_STATE_HOME/zevlink/outbox.jsonl, else ~/.local/state/zevlink/outbox.jsonl
// ($HOME's); "" when neither variable says where.
std::string DefaultOutboxPath();

// Whether a record could be kept in the outbox at `path` as things are
// now: "" when it could, else why not (without the path). Creates nothing.
std::string WhyNoOutbox(const std::string& path);

// Adds `line` (one record, without a line end) at the end of the outbox,
// creating it and its folder when missing; on disk before it returns.
// False, with `error` naming the file and the cause, when it could not.
bool KeepInOutbox(const std::string& path, const std::string& line, std::string& error,
                  const AppendWait& wait = {});

// The outbox's records in the order they came, empty lines left out; an
// outbox that does not exist is empty. False, with `error`, when it
// cannot be read.
bool ReadOutbox(const std::string& path, std::vector<std::string>& lines, std::string& error,
                const AppendWait& wait = {});

// Takes every line equal to one of `stored` out of the outbox: the file is
// read again under the lock (others may have added records since it was
// read for sending) and replaced as a whole by what is left. False, with
// `error`, when it could not be rewritten: then it is as it was, and the
// records stored are sent again next time, which stores nothing twice.
bool RemoveFromOutbox(const std::string& path, const std::vector<std::string>& stored, std::string& error,
                      const AppendWait& wait = {});

}  // namespace zev::records
