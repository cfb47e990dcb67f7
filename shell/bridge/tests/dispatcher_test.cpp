/*
 * Feeds Dispatcher::handle the JSON text a page would send and checks the list of PageScript
 * values it returns. The fixture gives the dispatcher a UrlOpener that records URLs and a
 * WindowInfo that always returns a fixed state. Most cases sit in one parameter table that pairs a
 * message with the exact scripts expected: a CallbackCall to the success or failure id, a
 * ConsoleError when the envelope itself is faulty, or nothing. The remaining tests follow state
 * across calls: URLs that reached the opener, documents that are ignored, event listeners that
 * live until removed or reloaded, and a replaced program-command handler. Every dispatcher is
 * built from the shipped settings, so the refusals and the open pattern checked here follow those
 * settings.
 */
#include "bridge/core/dispatcher.h"

#include <gtest/gtest.h>

#include "bridge/core/modules.h"
#include "test_settings.h"

namespace corvina::bridge {
namespace {

// Ids for the page's success and failure callbacks. Every helper message carries both, so the id
// on a CallbackCall shows which path the dispatcher took.
constexpr std::uint32_t kOk = 11;
constexpr std::uint32_t kFail = 22;
// A document inside the app origin. handle passes it by default, so messages get past the origin
// check that MessagesFromOtherOriginsAreDropped tests.
constexpr const char* kAppPage = "app://localhost/chat";

// Keeps each URL the dispatcher asks to open, in order, and answers with failure. nullopt means
// the open worked; a string is an error that the dispatcher hands to the page's failure callback
// verbatim.
struct RecordingOpener : UrlOpener {
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  std::optional<std::string> open(const std::string& url) override {
    opened.push_back(url);
    return failure;
  }
};

// Returns the state set by the fixture on every query, so window module answers can be compared
// with fixed numbers.
struct FixedWindow : WindowInfo {
  WindowState state;
  WindowState query() const override { return state; }
};

// A message from the page with the two callback ids of every case.
std::string message(Json fields) {
  // These keys are set after the caller's fields, so they overwrite any callback or error id
  // passed in.
  fields["callback"] = kOk;
  fields["error"] = kFail;
  return fields.dump();
}

// Builds the form that the dispatcher routes to a built-in module: cmd is the fixed word shell,
// __shellModule names the module, and message holds the module's own cmd and arguments.
std::string module_message(const std::string& module, Json payload) {
  return message({{"cmd", "shell"}, {"__shellModule", module}, {"message", std::move(payload)}});
}

class DispatcherTest : public ::testing::Test {
protected:
  // The inner size of 2400x1800 at scale 2.0 comes back unchanged from innerSize, and the single
  // monitor comes back from availableMonitors with its name, origin, size and scale, as the
  // table's window rows expect.
  DispatcherTest() {
    window.state.label = "main";
    window.state.inner_size = {2400, 1800};
    window.state.scale_factor = 2.0;
    window.state.monitors = {MonitorState{"HDMI-1", {0, 0}, {3840, 2160}, 2.0}};
  }

  // The document defaults to the app page; only the origin tests pass another one.
  std::vector<PageScript> handle(const std::string& text, const char* document = kAppPage) {
    return dispatcher.handle(document, text);
  }

  RecordingOpener opener;
  FixedWindow window;
  // This member is declared after opener and window because members are built in declaration
  // order. The dispatcher takes the opener by reference and the window by pointer, so both must
  // exist first.
  Dispatcher dispatcher{testing::shipped_settings(), opener, &window};
};

// The result expected from a call that is answered through one callback: exactly one CallbackCall
// to kOk or kFail, carrying the value.
const std::vector<PageScript> success(Json value) { return {CallbackCall{kOk, std::move(value)}}; }
const std::vector<PageScript> failure(Json value) { return {CallbackCall{kFail, std::move(value)}}; }

// One table row. label names the generated test, text is the raw message as sent, and expected
// lists the exact scripts in order.
struct AnswerCase {
  const char* label;
  std::string text;
  std::vector<PageScript> expected;
};

// Lets gtest print a failing case by its label rather than by the bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

class AnswerTable : public DispatcherTest, public ::testing::WithParamInterface<AnswerCase> {};

// The sizes are asserted first so the loop can index both vectors safely. Each mismatch prints the
// script as the page would run it, through script_text.
TEST_P(AnswerTable, AnswersAsTheTableSays) {
  const auto scripts = handle(GetParam().text);
  ASSERT_EQ(scripts.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i], GetParam().expected[i]) << script_text(scripts[i]);
  }
}

// In order, the rows cover: argument checks for greet, unknown commands and plugins, module
// routing errors, and module commands that the shipped settings allow or refuse. They also cover
// the page-load notice, which answers with no script at all, and envelope errors. When cmd,
// callback, error or __shellModule cannot be read, or the text is not an object, the answer is a
// ConsoleError rather than a callback. largest_callback_id shows that 4294967295 is still a valid
// id and receives the failure. http_client_created expects id 1 because every row gets a fresh
// dispatcher. The lambda names each test after its label.
INSTANTIATE_TEST_SUITE_P(
    Messages, AnswerTable,
    ::testing::Values(
        AnswerCase{"greet_with_a_name", message({{"cmd", "greet"}, {"name", "Ada"}}),
                   success("Hello, Ada! You have been greeted from the host side.")},
        AnswerCase{"greet_with_an_empty_name", message({{"cmd", "greet"}, {"name", ""}}),
                   success("Hello, ! You have been greeted from the host side.")},
        AnswerCase{"greet_without_arguments", message({{"cmd", "greet"}}),
                   failure("invalid args `name` for command `greet`: command greet missing required key name")},
        AnswerCase{"greet_with_the_number_5", message({{"cmd", "greet"}, {"name", 5}}),
                   failure("invalid args `name` for command `greet`: invalid type: integer `5`, expected a string")},
        AnswerCase{"greet_with_null", message({{"cmd", "greet"}, {"name", nullptr}}),
                   failure("invalid args `name` for command `greet`: invalid type: null, expected a string")},
        AnswerCase{"greet_with_an_object", message({{"cmd", "greet"}, {"name", {{"first", "Ada"}}}}),
                   failure("invalid args `name` for command `greet`: invalid type: map, expected a string")},
        AnswerCase{"names_are_case_sensitive", message({{"cmd", "Greet"}, {"name", "Ada"}}),
                   failure("command Greet not found")},
        AnswerCase{"unknown_command", message({{"cmd", "launch"}}), failure("command launch not found")},
        AnswerCase{"plugin_with_a_command", message({{"cmd", "plugin:fs|read_file"}, {"path", "/etc"}}),
                   failure("plugin fs not found")},
        AnswerCase{"plugin_without_a_command", message({{"cmd", "plugin:dialog"}}), failure("plugin dialog not found")},
        AnswerCase{"unknown_module", module_message("Dialog", {{"cmd", "messageDialog"}}),
                   failure("unknown module `Dialog`, expected one of `App`, `Event`, `Window`, `Shell`, `Http`, "
                           "`Notification`")},
        AnswerCase{"module_without_message", message({{"cmd", "shell"}, {"__shellModule", "App"}}),
                   failure("missing field `message`")},
        AnswerCase{"module_message_without_cmd", module_message("App", Json::object()), failure("missing field `cmd`")},
        AnswerCase{"unknown_module_command", module_message("App", {{"cmd", "exit"}}),
                   failure("unknown command `exit` for module `App`")},
        AnswerCase{"app_name", module_message("App", {{"cmd", "getAppName"}}), success("Corvina")},
        AnswerCase{"app_version", module_message("App", {{"cmd", "getAppVersion"}}), success(std::string(kVersion))},
        AnswerCase{"app_hide_refused", module_message("App", {{"cmd", "hide"}}),
                   failure("command `hide` of module `App` is not allowed by the shell configuration")},
        AnswerCase{"window_set_title_refused", module_message("Window", {{"cmd", "setTitle"}, {"title", "x"}}),
                   failure("command `setTitle` of module `Window` is not allowed by the shell configuration")},
        AnswerCase{"window_start_dragging_refused", module_message("Window", {{"cmd", "startDragging"}}),
                   failure("command `startDragging` of module `Window` is not allowed by the shell configuration")},
        AnswerCase{"window_inner_size", module_message("Window", {{"cmd", "innerSize"}}),
                   success({{"width", 2400}, {"height", 1800}})},
        AnswerCase{"window_scale_factor", module_message("Window", {{"cmd", "scaleFactor"}}), success(2.0)},
        AnswerCase{"window_monitors", module_message("Window", {{"cmd", "availableMonitors"}}),
                   success(Json::array({{{"name", "HDMI-1"},
                                         {"position", {{"x", 0}, {"y", 0}}},
                                         {"size", {{"width", 3840}, {"height", 2160}}},
                                         {"scaleFactor", 2.0}}}))},
        AnswerCase{"shell_execute_refused", module_message("Shell", {{"cmd", "execute"}, {"program", "sh"}}),
                   failure("command `execute` of module `Shell` is not allowed by the shell configuration")},
        AnswerCase{"shell_sidecar_refused", module_message("Shell", {{"cmd", "sidecar"}}),
                   failure("command `sidecar` of module `Shell` is not allowed by the shell configuration")},
        AnswerCase{"shell_open_without_path", module_message("Shell", {{"cmd", "open"}}),
                   failure("missing field `path`")},
        AnswerCase{"http_client_created", module_message("Http", {{"cmd", "createClient"}}), success(1)},
        AnswerCase{"http_request_out_of_scope",
                   module_message("Http", {{"cmd", "httpRequest"},
                                           {"client", 1},
                                           {"options", {{"method", "GET"}, {"url", "https://example.com/x?y=1"}}}}),
                   failure("url not allowed on the configured scope: https://example.com/x?y=1")},
        AnswerCase{"http_request_without_url",
                   module_message("Http", {{"cmd", "httpRequest"}, {"options", Json::object()}}),
                   failure("missing field `url`")},
        AnswerCase{"notification_permission_refused", module_message("Notification", {{"cmd", "requestPermission"}}),
                   failure("command `requestPermission` of module `Notification` is not allowed by the shell "
                           "configuration")},
        AnswerCase{"notification_refused", module_message("Notification", {{"cmd", "notification"}}),
                   failure("command `notification` of module `Notification` is not allowed by the shell "
                           "configuration")},
        AnswerCase{"event_emit_without_listeners", module_message("Event", {{"cmd", "emit"}, {"event", "x"}}),
                   success(nullptr)},
        AnswerCase{"page_load_notice", message({{"cmd", "__initialized"}, {"url", "app://localhost/"}}), {}},
        AnswerCase{
            "page_load_notice_without_url", message({{"cmd", "__initialized"}}), {ConsoleError{"missing field `url`"}}},
        AnswerCase{"missing_cmd", R"({"callback":1,"error":2})", {ConsoleError{"missing field `cmd`"}}},
        AnswerCase{"cmd_not_a_string",
                   R"({"cmd":5,"callback":1,"error":2})",
                   {ConsoleError{"invalid type for `cmd`: integer `5`, expected a string"}}},
        AnswerCase{"missing_error_id", R"({"cmd":"greet","callback":1})", {ConsoleError{"missing field `error`"}}},
        AnswerCase{"negative_callback_id",
                   R"({"cmd":"greet","callback":-1,"error":2})",
                   {ConsoleError{"invalid value for `callback`: integer `-1`, expected an unsigned 32-bit integer"}}},
        AnswerCase{
            "callback_id_above_32_bits",
            R"({"cmd":"greet","callback":4294967296,"error":2})",
            {ConsoleError{"invalid value for `callback`: integer `4294967296`, expected an unsigned 32-bit integer"}}},
        AnswerCase{"largest_callback_id",
                   R"({"cmd":"Greet","callback":4294967295,"error":4294967295})",
                   {CallbackCall{4294967295u, "command Greet not found"}}},
        AnswerCase{
            "fractional_callback_id",
            R"({"cmd":"greet","callback":1.5,"error":2})",
            {ConsoleError{"invalid value for `callback`: floating point `1.5`, expected an unsigned 32-bit integer"}}},
        AnswerCase{"module_name_not_a_string",
                   R"({"cmd":"x","callback":1,"error":2,"__shellModule":7})",
                   {ConsoleError{"invalid type for `__shellModule`: integer `7`, expected a string"}}},
        AnswerCase{"number_too_large_for_a_double",
                   R"({"cmd":"greet","name":1e999,"callback":1,"error":2})",
                   {ConsoleError{"number overflow parsing '1e999'"}}},
        AnswerCase{
            "not_an_object", "[1,2]", {ConsoleError{"invalid type: sequence, expected a bridge message object"}}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// The inputs are text that is not JSON: an unclosed object, empty text, a truncated message, and a
// string holding an invalid UTF-8 byte. Each one must give exactly one ConsoleError that mentions
// a parse error but carries no JSON library exception tag, and whose script begins with
// console.error(".
TEST_F(DispatcherTest, UndecodableTextIsReportedOnTheConsole) {
  for (const char* text : {"{not json", "", "{\"cmd\":\"greet\",", "\"\xff\""}) {
    const auto scripts = handle(text);
    ASSERT_EQ(scripts.size(), 1u) << text;
    const auto* error = std::get_if<ConsoleError>(&scripts[0]);
    ASSERT_NE(error, nullptr) << text;
    EXPECT_NE(error->text.find("parse error"), std::string::npos) << error->text;
    EXPECT_EQ(error->text.find("[json.exception"), std::string::npos) << error->text;
    EXPECT_EQ(script_text(scripts[0]).rfind("console.error(\"", 0), 0u);
  }
}

// Only paths matching ^https?:// reach the opener. The refused list shows the match is anchored at
// the first character, is case-sensitive and needs both slashes. Every refusal answers kFail with
// the same sentence naming the path and the pattern.
TEST_F(DispatcherTest, ShellOpenHandsOnlyWebAddressesToTheOpener) {
  EXPECT_EQ(handle(module_message("Shell", {{"cmd", "open"}, {"path", "https://example.com/a"}})), success(nullptr));
  EXPECT_EQ(handle(module_message("Shell", {{"cmd", "open"}, {"path", "http://example.com/"}})), success(nullptr));
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "mailto:a@b.c",
                              " https://example.com/", "xhttps://example.com/", "HTTPS://EXAMPLE.COM/", "https:/x"}) {
    const auto scripts = handle(module_message("Shell", {{"cmd", "open"}, {"path", refused}}));
    ASSERT_EQ(scripts.size(), 1u);
    const auto& call = std::get<CallbackCall>(scripts[0]);
    EXPECT_EQ(call.id, kFail) << refused;
    EXPECT_EQ(call.value,
              std::string("Shell open refused: `") + refused + "` does not match the allowed pattern ^https?://");
  }
  // Only the two accepted paths were opened, in the order sent; none of the refused ones reached
  // the opener.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.com/a", "http://example.com/"}));
}

// Setting failure makes the opener report an error, and that string must reach the page's failure
// callback unchanged.
TEST_F(DispatcherTest, ShellOpenFailureOfTheDesktopReachesThePage) {
  opener.failure = "no default handler for https";
  EXPECT_EQ(handle(module_message("Shell", {{"cmd", "open"}, {"path", "https://example.com/"}})),
            failure("no default handler for https"));
}

// For a document outside the app origin, handle returns nothing, not even a console error for bad
// JSON, and the opener is never called. The origin is compared whole, so a longer host, a port,
// another scheme or an empty document are all dropped.
TEST_F(DispatcherTest, MessagesFromOtherOriginsAreDropped) {
  const auto open = module_message("Shell", {{"cmd", "open"}, {"path", "https://example.com/"}});
  for (const char* document :
       {"app://localhost.evil/", "https://example.com/", "app://localhost:1/", "about:blank", ""}) {
    EXPECT_TRUE(handle(open, document).empty()) << document;
    EXPECT_TRUE(handle("{not json", document).empty()) << document;
  }
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_EQ(handle(open, "app://localhost"), success(nullptr));
}

// listen answers with a new listener id through the success callback. emit first answers its own
// success, then calls each matching handler id in the order the listeners were added. Each handler
// call carries the event name, that listener's id and the payload.
TEST_F(DispatcherTest, EmittedEventsReachTheirListenersUntilRemovedOrReloaded) {
  const auto listen = [&](const char* event, std::uint32_t handler) {
    const auto scripts = handle(module_message("Event", {{"cmd", "listen"}, {"event", event}, {"handler", handler}}));
    return std::get<CallbackCall>(scripts.at(0)).value.get<std::uint32_t>();
  };
  const auto first = listen("ready", 500);
  const auto second = listen("ready", 501);
  listen("other", 502);
  EXPECT_NE(first, second);

  const auto emit = module_message("Event", {{"cmd", "emit"}, {"event", "ready"}, {"payload", {{"n", 1}}}});
  EXPECT_EQ(handle(emit), (std::vector<PageScript>{
                              CallbackCall{kOk, nullptr},
                              CallbackCall{500, {{"event", "ready"}, {"id", first}, {"payload", {{"n", 1}}}}},
                              CallbackCall{501, {{"event", "ready"}, {"id", second}, {"payload", {{"n", 1}}}}}}));

  EXPECT_EQ(handle(module_message("Event", {{"cmd", "unlisten"}, {"event", "ready"}, {"eventId", first}})),
            success(nullptr));
  // After unlisten only handler 501 remains, so emit gives two scripts: its own success plus one
  // handler call.
  EXPECT_EQ(handle(emit).size(), 2u);

  // A page-load notice removes the remaining listeners, so the next emit answers only its own
  // success.
  handle(message({{"cmd", "__initialized"}, {"url", "app://localhost/"}}));
  EXPECT_EQ(handle(emit), success(nullptr));
}

TEST_F(DispatcherTest, ModuleMessagesIgnoreTheirCmdWord) {
  // The page's "cmd" for a module call is a fixed word; a command's name there changes nothing.
  EXPECT_EQ(handle(message({{"cmd", "greet"}, {"__shellModule", "App"}, {"message", {{"cmd", "getAppName"}}}})),
            success("Corvina"));
}

// A Dispatcher built with a fourth argument sends program commands to that handler. The handler
// gets the command name and the message, reads n from it, and answers through the Responder, so n
// = 41 resolves 42 to kOk.
TEST_F(DispatcherTest, ProgramCommandHandlerCanBeReplaced) {
  std::vector<std::string> seen;
  Dispatcher custom(testing::shipped_settings(), opener, nullptr,
                    [&](const std::string& command, const Json& args, Responder& responder) {
                      seen.push_back(command);
                      responder.resolve(args.value("n", 0) + 1);
                    });
  EXPECT_EQ(custom.handle(kAppPage, message({{"cmd", "count"}, {"n", 41}})), success(42));
  EXPECT_EQ(seen, std::vector<std::string>{"count"});
  // Built-in modules still answer first, and a window query without a window fails cleanly.
  EXPECT_EQ(custom.handle(kAppPage, module_message("Window", {{"cmd", "innerSize"}})),
            failure("the shell has no window to ask"));
}

}  // namespace
}  // namespace corvina::bridge
