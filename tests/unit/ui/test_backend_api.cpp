// The backend operations' answer rules, as tables of (status, body) -> result,
// against a real HTTP server on loopback that answers with the canned values.
#include "ui/backend_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "canned_http_server.h"

namespace {

using ov::test::CannedHttpServer;
using namespace ov::ui;

// answer() sets the reply and clears the recorded requests, so last() and requests() see only
// calls made after it.
class BackendApiTest : public ::testing::Test {
 protected:
  BackendAddress addr() const { return {server.host(), false}; }
  void answer(int status, const std::string& body) {
    server.answer(status, body);
    server.clear();
  }
  CannedHttpServer server;
};

// ---- login / register -----------------------------------------------------

struct AuthCase {
  int status;
  const char* body;
  bool ok;
  const char* error;
};

TEST_F(BackendApiTest, LoginAnswerRules) {
  // Login succeeds only on 200 with a string token: 201 with a token still fails. A token or user
  // of the wrong type, a JSON null and a detail list all read as invalid JSON. A detail string
  // becomes the error, else "Login failed (HTTP n)".
  const AuthCase cases[] = {
      {200, "", false, "No response from server"},
      {200, "not json", false, "Invalid JSON response"},
      {401, R"({"detail":"Invalid email or password"})", false, "Invalid email or password"},
      {401, "{}", false, "Login failed (HTTP 401)"},
      {200, "{}", false, "Login failed (HTTP 200)"},
      {201, R"({"token":"t"})", false, "Login failed (HTTP 201)"},
      {200, R"({"token":5})", false, "Invalid JSON response"},
      {200, R"({"token":"t","user":{"email":7}})", false, "Invalid JSON response"},
      {200, R"({"token":"t","user":[1]})", false, "Invalid JSON response"},
      {422, R"({"detail":[{"msg":"bad"}]})", false, "Invalid JSON response"},
      {200, "null", false, "Invalid JSON response"},
      {200, R"({"token":"t"})", true, ""},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = login(addr(), "a@b.c", "pw");
    EXPECT_EQ(r.ok, c.ok) << c.status << " " << c.body;
    EXPECT_EQ(r.error, c.error) << c.status << " " << c.body;
    // A failed login never leaves a token behind, even when the body held one, as in the 201 case.
    if (!c.ok) {
      EXPECT_TRUE(r.token.empty()) << c.body;
    }
  }
}

TEST_F(BackendApiTest, LoginSendsSortedCompactBodyWithoutTokenAndReadsUser) {
  // balanceCents comes as the string "125" and is read as 125; role, absent from user, becomes
  // "client".
  answer(200, R"({"token":"tok","user":{"id":"u1","displayName":"Dee","email":"d@x.y",)"
              R"("balanceCents":"125"}})");
  auto r = login(addr(), "d@x.y", "secret");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.token, "tok");
  EXPECT_EQ(r.id, "u1");
  EXPECT_EQ(r.display_name, "Dee");
  EXPECT_EQ(r.email, "d@x.y");
  EXPECT_EQ(r.role, "client");  // default inside "user"
  EXPECT_EQ(r.balance_cents, 125);
  auto seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/auth/login");
  // The request body has sorted keys and no spaces, and carries no Authorization header.
  EXPECT_EQ(seen.body, R"({"email":"d@x.y","password":"secret"})");
  EXPECT_FALSE(seen.has_header("Authorization"));

  // Without a "user" member the user fields stay empty, role included.
  answer(200, R"({"token":"tok"})");
  auto bare = login(addr(), "d@x.y", "secret");
  ASSERT_TRUE(bare.ok);
  EXPECT_EQ(bare.role, "");
  EXPECT_EQ(bare.balance_cents, 0);
}

TEST_F(BackendApiTest, RegisterAnswerRules) {
  // Unlike login, register accepts both 200 and 201, and its fallback error is just "HTTP n".
  const AuthCase cases[] = {
      {201, "", false, "No response from server"},
      {201, "<html>", false, "Invalid JSON response"},
      {409, R"({"detail":"Email already registered"})", false, "Email already registered"},
      {400, "{}", false, "HTTP 400"},
      {201, "{}", false, "HTTP 201"},
      {201, R"({"token":"t","user":{"role":"merchant"}})", true, ""},
      {200, R"({"token":"t"})", true, ""},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = register_user(addr(), "a@b.c", "pw", "Al", "merchant");
    EXPECT_EQ(r.ok, c.ok) << c.status << " " << c.body;
    EXPECT_EQ(r.error, c.error) << c.status << " " << c.body;
  }
  // Checked after the loop, so this is the last case's request; its keys are sorted, display_name
  // first.
  EXPECT_EQ(server.last().target, "/api/auth/register");
  EXPECT_EQ(server.last().body,
            R"({"display_name":"Al","email":"a@b.c","password":"pw","role":"merchant"})");
}

// ---- profile --------------------------------------------------------------

TEST_F(BackendApiTest, GetMeAnswerRules) {
  // A null body means no profile whatever the status, so 404 with null gives "No user profile"
  // rather than "HTTP 404"; a displayName of the wrong type makes the whole answer invalid.
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* error;
  } cases[] = {
      {200, "", false, "No response"},
      {200, "null", false, "No user profile"},
      {404, "null", false, "No user profile"},
      {200, "{oops", false, "Invalid JSON"},
      {401, R"({"detail":"Not authenticated"})", false, "Not authenticated"},
      {500, "{}", false, "HTTP 500"},
      {200, R"({"displayName":1})", false, "Invalid JSON"},
      {200, "{}", true, ""},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = get_me(addr(), "tok");
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }
  EXPECT_EQ(server.last().target, "/api/auth/me");
  EXPECT_EQ(server.last().header("Authorization"), "Bearer tok");
}

TEST_F(BackendApiTest, GetMeReadsUserMemberOrRoot) {
  // Fields come from a user member when there is one, else from the root object; role defaults to
  // "client" either way.
  answer(200, R"({"user":{"displayName":"U","email":"u@x","role":"merchant","balanceCents":42}})");
  auto a = get_me(addr(), "t");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.display_name, "U");
  EXPECT_EQ(a.email, "u@x");
  EXPECT_EQ(a.role, "merchant");
  EXPECT_EQ(a.balance_cents, 42);

  answer(200, R"({"displayName":"R","balanceCents":"12.5"})");
  auto b = get_me(addr(), "t");
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.display_name, "R");
  EXPECT_EQ(b.role, "client");
  EXPECT_EQ(b.balance_cents, 0);  // a fraction is not a lenient integer
}

// ---- server list ----------------------------------------------------------

TEST(BackendApiPath, ListServersPathFollowsTheFilters) {
  // gpu, min_fps and max_price appear only when set, so an empty gpu or a value of zero or below
  // leaves them out. Each space in gpu becomes %20, two spaces giving %20%20, and sort always
  // comes last, even when empty.
  struct Case {
    const char* gpu;
    int min_fps;
    int max_price;
    const char* sort;
    const char* path;
  } cases[] = {
      {"Model X", 0, 0, "", "/api/servers?page=1&limit=30&gpu=Model%20X&sort="},
      {"", 0, 0, "rating", "/api/servers?page=1&limit=30&sort=rating"},
      {"RTX  4090", 60, 250, "price",
       "/api/servers?page=1&limit=30&gpu=RTX%20%204090&min_fps=60&max_price=250&sort=price"},
      {"", -5, -1, "", "/api/servers?page=1&limit=30&sort="},
      {"a&b", 0, 7, "x", "/api/servers?page=1&limit=30&gpu=a&b&max_price=7&sort=x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list_servers_path(c.gpu, c.min_fps, c.max_price, c.sort), c.path);
}

TEST_F(BackendApiTest, ListServersRequestsThePathWithoutToken) {
  // The list is fetched without a token, so no Authorization header is sent.
  answer(200, R"({"servers":[],"total":0})");
  auto r = list_servers(addr(), "Model X", 0, 0, "");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(server.last().target, "/api/servers?page=1&limit=30&gpu=Model%20X&sort=");
  EXPECT_FALSE(server.last().has_header("Authorization"));
}

TEST_F(BackendApiTest, ListServersAnswerRules) {
  // total must be a number and each server an object with fields of the right type, else the whole
  // answer is invalid. A servers member that is not an array just yields no servers.
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* error;
    size_t count;
    int total;
  } cases[] = {
      {200, "", false, "No response", 0, 0},
      {200, "[", false, "Invalid JSON", 0, 0},
      {503, R"({"detail":"maintenance"})", false, "maintenance", 0, 0},
      {500, "{}", false, "HTTP 500", 0, 0},
      {200, R"({"total":"3"})", false, "Invalid JSON", 0, 0},
      {200, R"({"total":2,"servers":{"a":1}})", true, "", 0, 2},
      {200, R"({"servers":[{},{}]})", true, "", 2, 0},
      {200, R"({"servers":[{"gpuVramMb":"big"}]})", false, "Invalid JSON", 0, 0},
      {200, R"({"servers":[5]})", false, "Invalid JSON", 0, 0},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = list_servers(addr(), "", 0, 0, "rating");
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(r.servers.size(), c.count) << c.body;
    EXPECT_EQ(r.total, c.total) << c.body;
  }
}

TEST_F(BackendApiTest, ListServersReadsEveryServerField) {
  answer(200, R"({"total":9,"servers":[
    {"id":"s1","hostname":"h1","gpuModel":"RTX 4090","gpuVramMb":24576,"cpuModel":"Ryzen",
     "ramMb":65536,"status":"online","pricePerHourCents":249,"maxResolution":"3840x2160",
     "maxFps":144,"supportedCodecs":["h264",5,"hevc",null],"rating":4.5,"totalSessions":12,
     "realtimeStatus":{"fps":143,"latencyMs":9}},
    {"id":"s2","realtimeStatus":null,"supportedCodecs":"h264"}]})");
  auto r = list_servers(addr(), "", 0, 0, "");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.total, 9);
  ASSERT_EQ(r.servers.size(), 2u);
  const auto& a = r.servers[0];
  EXPECT_EQ(a.id, "s1");
  EXPECT_EQ(a.hostname, "h1");
  EXPECT_EQ(a.gpu_model, "RTX 4090");
  EXPECT_EQ(a.gpu_vram_mb, 24576);
  EXPECT_EQ(a.cpu_model, "Ryzen");
  EXPECT_EQ(a.ram_mb, 65536);
  EXPECT_EQ(a.status, "online");
  EXPECT_EQ(a.price_per_hour_cents, 249);
  EXPECT_EQ(a.max_resolution, "3840x2160");
  EXPECT_EQ(a.max_fps, 144);
  // Entries of supportedCodecs that are not strings are skipped. For s2, a codecs value that is
  // not an array gives an empty list, and a null realtimeStatus leaves the live figures at 0.
  EXPECT_EQ(a.supported_codecs, (std::vector<std::string>{"h264", "hevc"}));
  EXPECT_FLOAT_EQ(a.rating, 4.5f);
  EXPECT_EQ(a.total_sessions, 12);
  EXPECT_EQ(a.live_fps, 143);
  EXPECT_EQ(a.live_latency_ms, 9);
  const auto& b = r.servers[1];
  EXPECT_EQ(b.status, "offline");  // default
  EXPECT_TRUE(b.supported_codecs.empty());
  EXPECT_EQ(b.live_fps, 0);
  EXPECT_EQ(b.live_latency_ms, 0);
}

// ---- create session -------------------------------------------------------

TEST_F(BackendApiTest, CreateSessionAnswerRules) {
  // A body that is not JSON is quoted in the error, cut to its first 200 characters, as the
  // 300-character case shows.
  std::string long_body(300, 'x');
  // For 422 the first detail item's msg wins; an empty list falls back to "HTTP 422" and items
  // without msg to "Validation error". A detail string beats message, a detail of another type
  // falls back to "HTTP n", and message is read when detail is absent.
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string error;
  } cases[] = {
      {201, "", false, "No response"},
      {500, "<html>oops</html>", false, "Invalid response (HTTP 500): <html>oops</html>"},
      {502, long_body, false, "Invalid response (HTTP 502): " + long_body.substr(0, 200)},
      {422, R"({"detail":[{"loc":["body"],"msg":"field required"},{"msg":"second"}]})", false,
       "field required"},
      {422, R"({"detail":[]})", false, "HTTP 422"},
      {422, R"({"detail":[{"loc":["body"]}]})", false, "Validation error"},
      {409, R"({"detail":"Server is busy","message":"ignored"})", false, "Server is busy"},
      {400, R"({"detail":5})", false, "HTTP 400"},
      {400, R"({"detail":null})", false, "HTTP 400"},
      {402, R"({"message":"Insufficient balance"})", false, "Insufficient balance"},
      {500, "{}", false, "HTTP 500"},
      {201, R"({"session_id":"s9","status":"streaming"})", true, ""},
      {200, "{}", true, ""},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = create_session(addr(), "tok", "srv-1");
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    if (c.ok) {
      EXPECT_EQ(r.status, "preparing") << c.body;  // never read from the answer
    }
  }
  auto seen = server.last();
  EXPECT_EQ(seen.target, "/api/sessions");
  // The body keys come sorted, with duration_hours written as 1.0.
  EXPECT_EQ(seen.body, R"({"codec_preference":"h264","duration_hours":1.0,"server_id":"srv-1"})");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
}

TEST_F(BackendApiTest, CreateSessionReadsSessionId) {
  answer(201, R"({"session_id":"s9"})");
  auto r = create_session(addr(), "tok", "srv-1");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.session_id, "s9");
}

// ---- active session -------------------------------------------------------

TEST_F(BackendApiTest, ActiveSessionAnswerRules) {
  // Numbers are read leniently: an integer in a string counts ("125"), while fractions, text,
  // booleans and strings with spaces give 0. duration_sec is clamped to 0..2147483647, so -5 gives
  // 0 and 99999999999 the top value, but costCents keeps -40. A non-string id makes the answer
  // invalid.
  struct Case {
    int status;
    const char* body;
    bool found;
    const char* error;
    int32_t duration;
    int64_t cost;
  } cases[] = {
      {200, "null", false, "No active session", 0, 0},
      {200, "", false, "No response", 0, 0},
      {200, "nul", false, "Invalid JSON", 0, 0},
      {401, R"({"detail":"Not authenticated"})", false, "Not authenticated", 0, 0},
      {404, "{}", false, "HTTP 404", 0, 0},
      {200, R"({"durationSec":"125","costCents":"300"})", true, "", 125, 300},
      {200, R"({"durationSec":"12.5"})", true, "", 0, 0},
      {200, R"({"durationSec":12.5,"costCents":7.5})", true, "", 0, 0},
      {200, R"({"durationSec":-5})", true, "", 0, 0},
      {200, R"({"durationSec":99999999999})", true, "", 2147483647, 0},
      {200, R"({"durationSec":"abc","costCents":true})", true, "", 0, 0},
      {200, R"({"durationSec":" 5"})", true, "", 0, 0},
      {200, R"({"costCents":"-40"})", true, "", 0, -40},
      {200, R"({"id":3})", false, "Invalid JSON", 0, 0},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = get_active_session(addr(), "tok");
    EXPECT_EQ(r.found, c.found) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(r.duration_sec, c.duration) << c.body;
    EXPECT_EQ(r.cost_cents, c.cost) << c.body;
  }
  EXPECT_EQ(server.last().target, "/api/sessions/active");
}

TEST_F(BackendApiTest, ActiveSessionReadsTexts) {
  answer(200, R"({"id":"s1","status":"handshaking","serverHostname":"fra-01","durationSec":60})");
  auto r = get_active_session(addr(), "tok");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.id, "s1");
  EXPECT_EQ(r.status, "handshaking");
  EXPECT_EQ(r.server_hostname, "fra-01");
  EXPECT_EQ(r.duration_sec, 60);
}

// ---- connect info ---------------------------------------------------------

TEST_F(BackendApiTest, ConnectInfoNumbersDefaultsAndClamps) {
  // port defaults to 47998 and is clamped to 1..65535. When absent, control_port is port + 3
  // clamped the same way: 50000 gives 50003, 65535 stays 65535, and -9 gives port 1 and control 4.
  // fps is clamped to 1..240 and bitrate to 1..1000000; a fraction like 59.9, or text, keeps the
  // default.
  struct Case {
    const char* body;
    int port;
    int control_port;
    int fps;
    int bitrate;
  } cases[] = {
      {"{}", 47998, 48001, 60, 30000},
      {R"({"port":50000})", 50000, 50003, 60, 30000},
      {R"({"port":65535})", 65535, 65535, 60, 30000},
      {R"({"port":"50000","control_port":"50010"})", 50000, 50010, 60, 30000},
      {R"({"port":0,"control_port":70000})", 1, 65535, 60, 30000},
      {R"({"port":-9})", 1, 4, 60, 30000},
      {R"({"port":"x"})", 47998, 48001, 60, 30000},
      {R"({"fps":0,"bitrate":0})", 47998, 48001, 1, 1},
      {R"({"fps":1000,"bitrate":2000000})", 47998, 48001, 240, 1000000},
      {R"({"fps":"90","bitrate":"15000"})", 47998, 48001, 90, 15000},
      {R"({"fps":59.9})", 47998, 48001, 60, 30000},
  };
  for (const auto& c : cases) {
    answer(200, c.body);
    auto r = get_active_connect_info(addr(), "tok");
    ASSERT_TRUE(r.ok) << c.body << " " << r.error;
    EXPECT_EQ(r.port, c.port) << c.body;
    EXPECT_EQ(r.control_port, c.control_port) << c.body;
    EXPECT_EQ(r.fps, c.fps) << c.body;
    EXPECT_EQ(r.bitrate, c.bitrate) << c.body;
    EXPECT_EQ(r.codec, "h264") << c.body;
  }
}

TEST_F(BackendApiTest, ConnectInfoAnswerRules) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  } cases[] = {
      {200, "", "No response"},
      {200, "null", "No active session"},
      {200, "{", "Invalid JSON"},
      {409, R"({"detail":"Session is not ready yet"})", "Session is not ready yet"},
      {500, "{}", "HTTP 500"},
      {200, R"({"host":["a"]})", "Invalid JSON"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = get_active_connect_info(addr(), "tok");
    EXPECT_FALSE(r.ok) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }

  answer(200, R"({"session_id":"s1","status":"streaming","token":"agent-tok","host":"10.0.0.5",)"
              R"("codec":"hevc","port":48998})");
  auto r = get_active_connect_info(addr(), "user-tok");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.session_id, "s1");
  EXPECT_EQ(r.status, "streaming");
  // This token is the one in the answer, distinct from the user token sent in the header.
  EXPECT_EQ(r.token, "agent-tok");
  EXPECT_EQ(r.host, "10.0.0.5");
  EXPECT_EQ(r.codec, "hevc");
  // control_port is absent from the answer, so it is 48998 + 3 = 49001.
  EXPECT_EQ(r.control_port, 49001);
  EXPECT_EQ(server.last().target, "/api/sessions/active/connect");
  EXPECT_EQ(server.last().header("Authorization"), "Bearer user-tok");
}

// ---- ICE candidate --------------------------------------------------------

TEST_F(BackendApiTest, IceCandidateAnswerRules) {
  // This endpoint reads strictly: a port given as a string is invalid JSON, and a zero port or an
  // empty or missing ip counts as an empty candidate. Its error texts are lower-case, unlike the
  // other operations'.
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* error;
  } cases[] = {
      {200, R"({"ip":"127.0.0.1","port":48002})", true, ""},
      {200, R"({"ip":"127.0.0.1","port":0})", false, "empty candidate"},
      {200, R"({"ip":"","port":5})", false, "empty candidate"},
      {200, R"({"port":5})", false, "empty candidate"},
      {200, R"({"ip":"1.2.3.4","port":"5"})", false, "invalid JSON"},
      {200, "", false, "no response"},
      {200, "}", false, "invalid JSON"},
      {404, R"({"detail":"Session not found"})", false, "Session not found"},
      {500, "{}", false, "HTTP 500"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto r = get_ice_candidate(addr(), "tok", "sess-1");
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
  }
  answer(200, R"({"ip":"127.0.0.1","port":48002})");
  auto r = get_ice_candidate(addr(), "tok", "abc");
  EXPECT_EQ(r.ip, "127.0.0.1");
  EXPECT_EQ(r.port, 48002);
  EXPECT_EQ(server.last().target, "/api/ice/candidate?session_id=abc");
}

TEST_F(BackendApiTest, IceCandidateWithoutSessionOrTokenSendsNothing) {
  answer(200, R"({"ip":"127.0.0.1","port":48002})");
  // A missing session id or token fails before any request is made, as the empty request list
  // shows.
  EXPECT_EQ(get_ice_candidate(addr(), "tok", "").error, "missing session");
  EXPECT_EQ(get_ice_candidate(addr(), "", "s1").error, "missing session");
  EXPECT_TRUE(server.requests().empty());
}

// ---- delete session -------------------------------------------------------

TEST_F(BackendApiTest, DeleteSessionSucceedsOn200And204Only) {
  // Any other status, even 202, counts as failure.
  const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {202, false},
                                        {404, false}, {500, false}};
  for (auto [status, ok] : cases) {
    answer(status, status == 204 ? "" : "{}");
    EXPECT_EQ(delete_session(addr(), "tok", "s1"), ok) << status;
  }
  auto seen = server.last();
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.target, "/api/sessions/s1");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
}

TEST(BackendApiTransport, EveryOperationReportsNoResponseWithoutServer) {
  BackendAddress nowhere{"127.0.0.1:" + std::to_string(ov::test::closed_loopback_port()), false};
  // No connection can be made here. Login and register report "No response from server", the
  // others "No response", the ICE call its lower-case form, and delete_session just returns false.
  EXPECT_EQ(login(nowhere, "a", "b").error, "No response from server");
  EXPECT_EQ(register_user(nowhere, "a", "b", "c", "client").error, "No response from server");
  EXPECT_EQ(get_me(nowhere, "t").error, "No response");
  EXPECT_EQ(list_servers(nowhere, "", 0, 0, "").error, "No response");
  EXPECT_EQ(create_session(nowhere, "t", "s").error, "No response");
  EXPECT_EQ(get_active_session(nowhere, "t").error, "No response");
  EXPECT_EQ(get_active_connect_info(nowhere, "t").error, "No response");
  EXPECT_EQ(get_ice_candidate(nowhere, "t", "s").error, "no response");
  EXPECT_FALSE(delete_session(nowhere, "t", "s"));
}

}  // namespace

namespace {

TEST(BackendApiConcurrency, OperationsRunTogetherOnManyThreads) {
  ov::test::CannedHttpServer server;
  server.answer(200, R"({"id":"s1","status":"streaming","durationSec":"61"})");
  BackendAddress addr{server.host(), false};
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  // Eight threads make ten calls each against one server, so 80 good results and 80 recorded
  // requests show that no call was lost or mixed up between threads.
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = get_active_session(addr, "tok");
        if (r.found && r.id == "s1" && r.duration_sec == 61) ++good;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), 80);
  EXPECT_EQ(server.requests().size(), 80u);
}

}  // namespace
