#pragma once
// What zevlink-cli lets through of a libpq connection string (a
// "key=value ..." list or a postgresql:// URI) given by --record-db or
// ZEVLINK_RECORD_DB. A password there would stand in the shell's history,
// the process list and the environment of every child: it is refused, and
// no message ever repeats the string, which might hold one all the same.

#include <string>

namespace zev::records {

// Whether `conninfo` gives a password as libpq would read it: the keyword
// `password` in the key=value form, a `user:password@` part in a URI, or
// `password` among a URI's query parameters (percent-encoded or not).
// A string that cannot be read counts as holding one when any reading of
// it might.
bool ConninfoHasPassword(const std::string& conninfo);

// The refusal for a connection string with a password, naming `source`
// ("--record-db", "ZEVLINK_RECORD_DB") and where the password belongs
// instead; it does not hold the string.
std::string PasswordRefusal(const std::string& source);

}  // namespace zev::records
