// The PostgreSQL store when the server is missing, goes away, hangs or
// drops a connection: codes, bounded waits, reconnection, and armed requests
// signalled. Each test that disturbs a server starts its own.
#include <cstdlib>
#include <signal.h>
#include <string>
#include <thread>
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/registry/pg_hosts.h"
#include "tests/support/pg_cluster.h"

namespace {

using namespace regkey::test;

constexpr int kTimeoutMs = 1500;

class PgFaults : public ::testing::Test {
 protected:
  // Read when a store is opened.
  static void SetUpTestSuite() {
    ::setenv("REGKEY_PG_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
  }
  // Connects host `name` to the started `cluster` and creates `path` there
  // with the string value v = `value`.
  static void OneKey(const PrivatePgCluster& cluster, const std::string& name,
                     const std::string& path, const std::string& value, HKEY& host, HKEY& key) {
    ASSERT_TRUE(cluster.started());
    ASSERT_EQ(ERROR_SUCCESS, ConnectHost(cluster.uri(), name, host));
    key = CreateKey(host, path);
    ASSERT_EQ(ERROR_SUCCESS, SetString(key, "v", value));
  }
};

bool LostCode(LONG code) {
  return code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED || code == ERROR_BAD_NETPATH;
}

TEST_F(PgFaults, AServerNobodyRunsIsABadNetPath) {
  HKEY root = nullptr;
  const std::string folder = ::testing::TempDir() + "no-server-here";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ERROR_BAD_NETPATH,
            ConnectHost("postgresql:///regkey?host=" + folder + "&port=5432", "pg-nowhere", root));
  // A port nothing listens on.
  EXPECT_EQ(ERROR_BAD_NETPATH,
            ConnectHost("postgresql://127.0.0.1:9/regkey", "pg-nowhere-tcp", root));
  EXPECT_LT(MillisecondsSince(start), 2 * kTimeoutMs);
}

// The URI's password never shows: not in a code, not on stderr.
TEST_F(PgFaults, APasswordInTheUriIsNeverPrinted) {
  HKEY root = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ERROR_BAD_NETPATH,
            ConnectHost("postgresql://someone:s3cret-word@127.0.0.1:9/regkey", "pg-secret", root));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, printed.find("s3cret-word")) << printed;
}

TEST_F(PgFaults, AStoppedServerGivesCodesAndWakesWaitsAndARestartedOneServesAgain) {
  PrivatePgCluster cluster("pgstore-restart");
  ASSERT_TRUE(cluster.started());
  HKEY a = nullptr, b = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ConnectHost(cluster.uri(), "pg-restart-a", a));
  ASSERT_EQ(ERROR_SUCCESS, ConnectHost(cluster.uri(), "pg-restart-b", b));
  HKEY key = CreateKey(a, "Software\\pgstore\\restart");
  ASSERT_EQ(ERROR_SUCCESS, SetString(key, "v", "before"));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS,
            RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));

  ASSERT_TRUE(cluster.stop());
  // The watcher finds the connection gone: the request may have missed a change.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 2000));
  auto start = std::chrono::steady_clock::now();
  LONG error = 0;
  QueryString(key, "v", &error);
  EXPECT_TRUE(LostCode(error)) << error;
  EXPECT_TRUE(LostCode(SetString(key, "v", "lost"))) << "a write to a stopped server";
  ResetEvent(event);
  EXPECT_TRUE(
      LostCode(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE)));
  EXPECT_LT(MillisecondsSince(start), 3 * kTimeoutMs);

  ASSERT_TRUE(cluster.start());
  // The next call connects again.
  EXPECT_EQ("before", QueryString(key, "v", &error));
  EXPECT_EQ(ERROR_SUCCESS, error);
  ExpectSetElsewhereWakesAndIsRead(key, true, event, b, "Software\\pgstore\\restart", key, "v",
                                   "after");
  CloseHandle(event);
  for (HKEY handle : {key, a, b}) RegCloseKey(handle);
}

// The server ends one connection (as a restart or an administrator would):
// that host's armed requests are signalled and its next read succeeds.
TEST_F(PgFaults, ADroppedConnectionSignalsArmedRequestsAndReconnects) {
  PrivatePgCluster cluster("pgstore-drop");
  HKEY a = nullptr, key = nullptr;
  ASSERT_NO_FATAL_FAILURE(OneKey(cluster, "pg-drop-a", "Software\\pgstore\\drop", "kept", a, key));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS,
            RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  std::string output;
  ASSERT_TRUE(Psql(cluster.uri(),
                   "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                   "WHERE application_name = 'pg-drop-a'",
                   &output))
      << output;
  EXPECT_EQ("1", output);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 2000));
  LONG error = 0;
  EXPECT_EQ("kept", QueryString(key, "v", &error));
  EXPECT_EQ(ERROR_SUCCESS, error);
  EXPECT_EQ(ERROR_SUCCESS, SetString(key, "v", "again"));
  CloseHandle(event);
  RegCloseKey(key);
  RegCloseKey(a);
}

// A server that stops answering mid-call: the call gives up after the
// time-out, a write whose commit cannot be known is a failure, and the next
// call reconnects.
TEST_F(PgFaults, AHungServerTimesOutAndAnUnknownCommitIsAFailure) {
  PrivatePgCluster cluster("pgstore-hang");
  HKEY a = nullptr, key = nullptr;
  ASSERT_NO_FATAL_FAILURE(OneKey(cluster, "pg-hang-a", "Software\\pgstore\\hang", "0", a, key));
  std::string pid;
  ASSERT_TRUE(Psql(cluster.uri(),
                   "SELECT pid FROM pg_stat_activity WHERE application_name = 'pg-hang-a'", &pid))
      << pid;
  // Another session holds the value's row, so the set waits in the server;
  // then that server process stops.
  std::thread holder(
      [&] { Psql(cluster.uri(), "SELECT 1 FROM regkey_values FOR UPDATE; SELECT pg_sleep(4)"); });
  // Until it holds the row (psql may be slow to start on a busy machine).
  std::string sleeping;
  for (int i = 0; i < 200 && sleeping != "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Psql(cluster.uri(), "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'",
         &sleeping);
  }
  if (sleeping != "1") {
    holder.join();
    FAIL() << "the other session never took the row";
  }
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(std::atoi(pid.c_str()), SIGSTOP);
  });
  auto start = std::chrono::steady_clock::now();
  const LONG set = SetString(key, "v", "1");
  const long long waited = MillisecondsSince(start);
  stopper.join();
  ::kill(std::atoi(pid.c_str()), SIGCONT);
  EXPECT_EQ(RPC_S_CALL_FAILED, set);
  EXPECT_GE(waited, kTimeoutMs / 2);
  EXPECT_LT(waited, 3 * kTimeoutMs);
  holder.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  LONG error = 0;
  const std::string now = QueryString(key, "v", &error);
  EXPECT_EQ(ERROR_SUCCESS, error);
  EXPECT_TRUE(now == "0" || now == "1") << now;
  EXPECT_EQ(ERROR_SUCCESS, SetString(key, "v", "2"));
  EXPECT_EQ("2", QueryString(key, "v"));
  RegCloseKey(key);
  RegCloseKey(a);
}

}  // namespace
