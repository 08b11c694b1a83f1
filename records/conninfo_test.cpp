#include "records/conninfo.h"

#include <gtest/gtest.h>

namespace zev::records {
namespace {

struct Case {
  const char* conninfo;
  bool password;
};

// Each form libpq reads a password from, and look-alikes it does not.
const Case kCases[] = {
    {"host=db.example dbname=zevlink user=line1", false},
    {"host=db password=secret", true},
    {"password=secret host=db", true},
    {"host=db password = secret", true},
    {"host=db password='se cret'", true},
    {"host=db password=", true},
    {"host=db\tpassword=x", true},
    {"host=db passfile=/etc/zevlink/pgpass", false},
    {"host=db application_name='password=x'", false},
    {"host=db application_name='it\\'s password=x'", false},
    {"host=db application_name=a\\ password=x", false},
    {"dbname=zevlink service=line", false},
    {"postgresql://line1@db.example/zevlink", false},
    {"postgresql://line1:secret@db.example/zevlink", true},
    {"postgres://line1:@db.example/zevlink", true},
    {"postgresql://line1:secret@db1,db2/zevlink?sslmode=verify-full", true},
    {"postgresql://db.example/zevlink?password=secret", true},
    {"postgresql://db.example/zevlink?sslmode=require&password=secret", true},
    {"postgresql://db.example/zevlink?pass%77ord=secret", true},
    {"postgresql://db.example/zevlink?bad%zzkey=x", true},
    {"postgresql://db.example/zevlink?sslmode=verify-full&application_name=password", false},
    {"postgresql://db.example/user:x@zevlink", false},
    {"postgresql://[::1]:5432/zevlink", false},
};

TEST(Conninfo, FindsAPasswordInEitherForm) {
  for (const Case& c : kCases) EXPECT_EQ(ConninfoHasPassword(c.conninfo), c.password) << c.conninfo;
}

TEST(Conninfo, RefusalNamesWherePasswordsBelong) {
  const std::string text = PasswordRefusal("ZEVLINK_RECORD_DB");
  for (const char* name : {"ZEVLINK_RECORD_DB", "~/.pgpass", "PGPASSFILE", "PGSERVICEFILE", "pg_service.conf"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zev::records
