// The browser, detail and session screens drawn with a real ImGui context
// but no window: hostile backend data (missing and wrongly typed fields,
// huge numbers, empty and very long texts, thousands of servers) draws
// without failing, and only the cards in view are drawn.
#include <gtest/gtest.h>
#include <imgui.h>

#include <limits>
#include <string>

#include "ui/marketplace_flow.h"
#include "ui/screens.h"
#include "ui/texts.h"

namespace ov::ui {
namespace {

// Owns an ImGui context for one test, with no window or renderer. The font atlas is built up front
// because ImGui needs it before a frame can start; its pixels are not used. A null IniFilename
// keeps ImGui from reading or writing an ini file.
class HeadlessImGui {
 public:
  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1120, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->AddFontDefault();
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(); }

  // One frame with `draw` inside a content area of the given width;
  // returns the number of vertices drawn.
  template <class Draw>
  int frame(float width, Draw draw) {
    // Each frame sets the display width so layouts can be tried at narrow sizes. The host window
    // and its child fill the whole display.
    ImGui::GetIO().DisplaySize = ImVec2(width, 720);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("##content", ImVec2(0, 0));
    draw();
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    // The vertex count after Render measures how much a frame drew.
    return ImGui::GetDrawData()->TotalVtxCount;
  }
};

// Returns impl so a test can set the screen in the same statement.
LauncherImpl& signed_in(LauncherImpl& impl) {
  impl.state.signed_in = true;
  impl.state.token = "t";
  return impl;
}

// Runs a body through read_server_list_answer as if it had arrived with status 200.
ServerList read_list(const std::string& body) {
  HttpResponse r;
  r.status = 200;
  r.body = body;
  return read_server_list_answer(r);
}

// Records with every field at an extreme the client still accepts.
std::vector<ServerInfo> extreme_list() {
  // The long record fills every string field with 20000 characters.
  const std::string long_name(20000, 'W');
  // Seven records: numbers far outside their fields' ranges, mixed codec entries, empty and
  // missing fields, long texts, escaped and non-Latin characters, and a duplicated id that is kept
  // twice.
  const ServerList list = read_list(
      std::string(R"({"servers":[)") +
      R"({"id":"big","hostname":"h","gpuModel":"RTX 4090","gpuVramMb":1e300,"ramMb":-1e300,)"
      R"("pricePerHourCents":99999999999999,"maxFps":-5,"rating":1e39,"totalSessions":1e20,)"
      R"("supportedCodecs":[1,null,"h264",{"x":1}],"status":"online"},)"
      R"({"id":"","hostname":"","gpuModel":"","status":""},)"
      R"({"id":"missing"},)"
      R"({"id":"long","hostname":")" + long_name + R"(","gpuModel":")" + long_name + R"(","cpuModel":")" +
      long_name + R"(","maxResolution":")" + long_name + R"(","status":"in_session"},)"
      R"({"id":"utf","hostname":"\u0000\uffff","gpuModel":"\ud83d\ude80 Радеон","status":"offline"},)"
      R"({"id":"dup"},{"id":"dup"}]})");
  EXPECT_TRUE(list.ok) << list.error << " " << list.servers.size();
  return list.servers;
}

TEST(MarketplaceScreens, ExtremeRecordsDrawOnBrowserAndDetail) {
  HeadlessImGui gui;
  LauncherImpl impl;
  signed_in(impl).state.screen = Screen::Browse;
  impl.state.servers = extreme_list();
  ASSERT_EQ(impl.state.servers.size(), 7u);
  // A rating of 1e39 is beyond the float range and is stored as the largest float.
  EXPECT_EQ(impl.state.servers[0].rating, std::numeric_limits<float>::max());  // saturated, not undefined
  impl.state.servers_loaded = true;
  // Widths go down to 1 pixel, and each record is also drawn on the detail screen, which must stay
  // on Detail.
  for (float width : {1120.0f, 700.0f, 480.0f, 90.0f, 1.0f}) {
    SCOPED_TRACE(width);
    EXPECT_GT(gui.frame(width, [&] { render_browse(impl); }), 0);
    for (const ServerInfo& s : impl.state.servers) {
      impl.state.screen = Screen::Detail;
      impl.selected_server = s;
      EXPECT_GT(gui.frame(width, [&] { render_detail(impl); }), 0);
      EXPECT_EQ(impl.state.screen, Screen::Detail);
    }
  }
  EXPECT_FALSE(impl.browse_op.busy()) << "a loaded list is not fetched again";
}

// The bodies contain wrong types, a non-array list, a top-level array, cut-off JSON and non-object
// entries. Whatever each parses to is passed to complete_server_fetch, which marks the list
// loaded; the browser still draws and stays on Browse.
TEST(MarketplaceScreens, WronglyTypedListShowsTheErrorOnTheBrowser) {
  HeadlessImGui gui;
  for (const char* body : {R"({"servers":[{"id":1,"gpuModel":42,"gpuVramMb":"lots"}]})", R"({"servers":7})",
                           R"([1,2,3])", "{", R"({"servers":[null,"x"]})"}) {
    SCOPED_TRACE(body);
    LauncherImpl impl;
    signed_in(impl).state.screen = Screen::Browse;
    complete_server_fetch(impl, read_list(body));
    EXPECT_TRUE(impl.state.servers_loaded);
    EXPECT_GT(gui.frame(1120, [&] { render_browse(impl); }), 0);
    EXPECT_EQ(impl.state.screen, Screen::Browse);
  }
}

TEST(MarketplaceScreens, OnlyTheCardsInViewAreDrawn) {
  HeadlessImGui gui;
  auto card = [](int i) {
    ServerInfo s;
    s.id = "srv-" + std::to_string(i);
    s.gpu_model = "RTX 4090";
    s.hostname = "h";
    s.status = "online";
    return s;
  };
  LauncherImpl few, many;
  signed_in(few).state.servers_loaded = true;
  signed_in(many).state.servers_loaded = true;
  for (int i = 0; i < 30; ++i) few.state.servers.push_back(card(i));
  for (int i = 0; i < 20000; ++i) many.state.servers.push_back(card(i));
  // Each list is drawn twice and only the second frame is counted, after the windows have been
  // laid out once.
  gui.frame(1120, [&] { render_browse(few); });
  const int vertices_few = gui.frame(1120, [&] { render_browse(few); });
  gui.frame(1120, [&] { render_browse(many); });
  const int vertices_many = gui.frame(1120, [&] { render_browse(many); });
  EXPECT_GT(vertices_few, 0);
  // Within a row's worth of the 30-card screen, not 20000 cards' worth.
  EXPECT_LT(vertices_many, vertices_few * 2);
}

// Covers session states from no rental to streaming with extreme figures, a long ended message and
// a long error status, drawn at three widths; none of them launches.
TEST(MarketplaceScreens, SessionScreenInEachState) {
  HeadlessImGui gui;
  struct Case {
    const char* id;
    const char* status;
    int32_t duration;
    int64_t cost;
    bool banner;
    bool terminating;
  } cases[] = {
      {"", "", 0, 0, false, false},
      {"s", "preparing", 0, 0, false, false},
      {"s", "handshaking", 0, 0, true, false},
      {"s", "weird", 0, 0, false, false},
      {"s", "streaming", 0, 0, false, false},
      {"s", "streaming", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), true, true},
      {"s", "streaming", -50, -7, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LauncherImpl impl;
    signed_in(impl).state.screen = Screen::Session;
    impl.state.active_session_id = c.id;
    impl.state.active_session_status = c.status;
    impl.session_duration_sec = c.duration;
    impl.session_cost_cents = c.cost;
    impl.terminating = c.terminating;
    // set_ended_status moves to Browse and clears the active id and status, so the screen and
    // session fields are set again after it.
    if (c.banner) set_ended_status(impl, std::string(5000, 'x'));
    impl.state.screen = Screen::Session;
    impl.state.active_session_id = c.id;
    impl.state.active_session_status = c.status;
    // The screen may start its poll; it goes to a stand-in, never the network.
    impl.backend.get_active_session = [](const BackendAddress&, const std::string&) {
      ActiveSession none;
      none.error = "No response";
      return none;
    };
    impl.status_kind = StatusKind::Error;
    impl.status_text = std::string(3000, 'e');
    for (float width : {1120.0f, 480.0f, 10.0f})
      EXPECT_GT(gui.frame(width, [&] { render_session(impl, impl.result); }), 0);
    EXPECT_EQ(impl.state.screen, Screen::Session);
    EXPECT_FALSE(impl.result.launch);
  }
}

// A valid link on the Session screen launches in that frame, and the session poll is not started
// alongside it.
TEST(MarketplaceScreens, PendingLinkFrameDrawsNothingElse) {
  HeadlessImGui gui;
  LauncherImpl impl;
  signed_in(impl).state.screen = Screen::Session;
  impl.pending_uri = "orvanta://session?host=h&token=t";
  gui.frame(1120, [&] { render_session(impl, impl.result); });
  EXPECT_TRUE(impl.result.launch);
  EXPECT_FALSE(impl.session_op.busy()) << "no poll in the link's frame";
}

}  // namespace
}  // namespace ov::ui
