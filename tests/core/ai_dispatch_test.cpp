/*
 * Drives the run_ai_action command from its JSON arguments to the answer, mostly against fake
 * providers that record what they were asked. Most tests build arguments with settings(), pass
 * them through run() and then inspect both the answer and Fakes::sent(), since whether a provider
 * was called matters as much as the text returned. The usage tests add a real database in a
 * temporary directory, and the last group goes through the command dispatcher, with a local HTTP
 * server or a closed port in place of a live service.
 */
#include "ai/ai.hpp"
#include "ai/managed.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/decoders.hpp"
#include "app/dispatch.hpp"
#include "fake_http.hpp"
#include "support.hpp"
#include "framework/app.hpp"
#include "history/usage.hpp"

namespace {

using nlohmann::json;
using Text = std::expected<std::string, std::string>;

// Text that the sensitive check blocks as input or instruction; other tests reuse it where it must
// not be blocked.
constexpr const char* kSecret = "Log in with password: hunter22 today";
constexpr const char* kBlocked =
    "SENSITIVE_BLOCKED: This text looks like it contains a secret (API key, password, or token) "
    "and was not sent to the AI provider.";

// What a fake provider was asked.
struct Sent {
  std::string provider;
  std::string action;  // hosted only
  std::string instruction;
  std::string input;
  std::string model;  // direct only
};

// Fake providers that record every request. Direct fakes report `usage` (when set) before they
// answer `answer`, or "answer from <provider>" when it is unset.
class Fakes {
 public:
  // Input and output token counts, in that order. While unset, direct fakes never touch the usage
  // sink, which stands for a provider whose reply has no usage.
  std::optional<std::pair<std::int64_t, std::int64_t>> usage;
  // Holds either a text or an error, so a test can make the provider fail by storing
  // std::unexpected here.
  std::optional<Text> answer;
  // Affects direct fakes only, and takes effect after the request is recorded but before usage is
  // reported.
  bool throw_instead = false;

  // The callbacks keep a pointer to this object, so it must outlive the returned Providers and any
  // call still running through them.
  ai::Providers providers(ai::UsageSink record_usage = {}) {
    ai::Providers p;
    p.openai = direct("openai");
    p.anthropic = direct("anthropic");
    p.ollama = direct("ollama");
    // The hosted call is given the action id but neither the settings nor a usage sink, so its
    // record leaves the model empty and `usage` has no effect on it.
    p.managed = [this](std::string_view action, std::string_view instruction,
                       std::string_view input) -> Text {
      note(Sent{"managed", std::string(action), std::string(instruction), std::string(input), ""});
      return answer ? *answer : Text("answer from managed");
    };
    p.record_usage = std::move(record_usage);
    return p;
  }

  std::vector<Sent> sent() {
    // Returns a copy made under the lock, so a test can inspect it even if a provider call records
    // from another thread.
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  ai::DirectCall direct(std::string name) {
    // The name is captured by copy because the parameter is gone by the time the provider is
    // called.
    return [this, name](const models::AiSettings& settings, std::string_view instruction,
                        std::string_view input, const ai::UsageSink& on_usage) -> Text {
      note(Sent{name, "", std::string(instruction), std::string(input), settings.model});
      if (throw_instead) throw std::runtime_error("boom");
      // Usage goes out before the answer is chosen, so a call that ends in an error can still have
      // reported tokens. An empty sink is skipped, as calling one would throw.
      if (usage && on_usage) on_usage(usage->first, usage->second);
      return answer ? *answer : Text("answer from " + name);
    };
  }
  void note(Sent s) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(s));
  }
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

// Leaves out ollamaBaseUrl, so the decoder fills in its default address; tests that need another
// one add the key afterwards.
json settings(const std::string& provider, const std::string& translate_to = "French",
              const std::string& model = "m1") {
  return json{{"provider", provider}, {"model", model}, {"translateTo", translate_to}};
}

// Runs the command with the fakes; a success is the answer's JSON string, unpacked.
Text run(const ai::Providers& providers, const json& args) {
  // The last argument is the command name that decoding errors quote, as in "for command
  // `run_ai_action`".
  auto out = dispatch::run_ai_action(providers, args, "run_ai_action");
  if (!out) return std::unexpected(out.error());
  // A success of another JSON type is turned into an error, so it fails the calling test with its
  // content shown instead of throwing from get().
  if (!out->is_string()) return std::unexpected("not a JSON string: " + out->dump());
  return out->get<std::string>();
}

// --- dispatch by provider, with the instruction rules

TEST(AiDispatch, ProviderInstructionAndTranslateTable) {
  struct Case {
    const char* provider;
    const char* action;
    json instruction;  // discarded: key absent
    const char* translate_to;
    const char* sent;  // the instruction the provider receives
  };
  // Direct providers treat a missing, null or blank instruction as absent, blank including the
  // wide space U+3000, and use a default for the action; other text is sent untouched. For
  // translate, a given instruction gets the trimmed language appended, " French " giving "Target
  // language: French", while the default sentence keeps the spaces, hence "to  French .".
  // "Translate" with a capital gets no language line. The hosted provider gets its generic
  // sentence only for a missing or null instruction, keeps "" and "  " as they are, and gets the
  // language line for translate either way.
  const Case cases[] = {
      {"openai", "summarize", json::value_t::discarded, "French",
       "Summarize the text in a concise, useful way. Return only the summary."},
      {"openai", "summarize", nullptr, "French",
       "Summarize the text in a concise, useful way. Return only the summary."},
      {"openai", "summarize", " \n\t\u3000", "French",
       "Summarize the text in a concise, useful way. Return only the summary."},
      {"openai", "summarize", " Be brief ", "French", " Be brief "},
      {"openai", "rewrite", json::value_t::discarded, "French",
       "Improve the text for clarity and usefulness. Return only the result."},
      {"openai", "translate", "Make it formal", " French ",
       "Make it formal\n\nTarget language: French"},
      {"anthropic", "translate", "Make it formal", "\tGerman\u3000",
       "Make it formal\n\nTarget language: German"},
      {"anthropic", "translate", "   ", " French ",
       "Translate the text to  French . Return only the translation."},
      {"ollama", "translate", json::value_t::discarded, " French ",
       "Translate the text to  French . Return only the translation."},
      {"ollama", "Translate", "Make it formal", " French ", "Make it formal"},
      {"managed", "shorten", json::value_t::discarded, "French",
       "Apply the 'shorten' action to the text."},
      {"managed", "shorten", nullptr, "French", "Apply the 'shorten' action to the text."},
      {"managed", "shorten", "", "French", ""},
      {"managed", "shorten", " Keep it short ", "French", " Keep it short "},
      {"managed", "translate", json::value_t::discarded, " French ",
       "Apply the 'translate' action to the text.\n\nTarget language: French"},
      {"managed", "translate", "  ", " French ", "  \n\nTarget language: French"},
  };
  // The outer spaces show that the input reaches the provider untrimmed.
  const std::string input = "  Keep these spaces.  ";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.action + " " + c.instruction.dump());
    Fakes fakes;
    json args{
        {"action", c.action}, {"input", input}, {"settings", settings(c.provider, c.translate_to)}};
    // A discarded value means the key is left out altogether, which is a different case from a key
    // holding null.
    if (!c.instruction.is_discarded()) args["instruction"] = c.instruction;
    auto answer = run(fakes.providers(), args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The default answer carries the fake's own name, so this also proves which provider was
    // picked.
    EXPECT_EQ(*answer, std::string("answer from ") + c.provider);
    auto sent = fakes.sent();
    // Must stop the test on failure, because the lines below index the first record.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].provider, c.provider);
    EXPECT_EQ(sent[0].instruction, c.sent);
    EXPECT_EQ(sent[0].input, input);
    // Each kind of provider records only what its signature receives: the action id for the hosted
    // one, the model for direct ones.
    if (sent[0].provider == "managed") {
      EXPECT_EQ(sent[0].action, c.action);
    } else {
      EXPECT_EQ(sent[0].model, "m1");
    }
  }
}

TEST(AiDispatch, ProviderErrorTextPassesThroughUnchanged) {
  for (const char* provider : {"openai", "anthropic", "ollama", "managed"}) {
    Fakes fakes;
    // The same text is used for all four providers, so any prefix or rewording added for one of
    // them would show.
    fakes.answer =
        std::unexpected(std::string("OpenAI request failed with HTTP 401 Unauthorized: Bad key"));
    auto answer = run(fakes.providers(),
                      {{"action", "summarize"}, {"input", "x"}, {"settings", settings(provider)}});
    ASSERT_FALSE(answer.has_value()) << provider;
    EXPECT_EQ(answer.error(), "OpenAI request failed with HTTP 401 Unauthorized: Bad key");
  }
}

// The fake throws std::runtime_error("boom") inside the provider call; the exception must come
// back as an error result with its message after a fixed prefix, and not escape from run().
TEST(AiDispatch, FailedWorkerBecomesBackgroundTaskFailure) {
  Fakes fakes;
  fakes.throw_instead = true;
  auto answer = run(fakes.providers(),
                    {{"action", "summarize"}, {"input", "x"}, {"settings", settings("openai")}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "background task failed: boom");
}

// --- sample answers

TEST(AiDispatch, SampleAnswersWithoutAnyProviderCall) {
  struct Case {
    const char* provider;
    const char* action;
    const char* input;
    json label;  // discarded: key absent
    const char* translate_to;
    const char* model;
    const char* answer;
  };
  const json none = json::value_t::discarded;
  // A summary is the trimmed text before the first stop, with "." put in place of that stop: "  Hi
  // there  ? yes" gives "Hi there.", "!Wow. Next" gives just ".", and blank input gives an empty
  // answer without a heading. structure joins the words with single spaces, whatever whitespace
  // parted them. Language, provider and model are printed untrimmed. Another action is headed by
  // its label, or by its id when the label is missing or null; an empty label stays empty.
  // Provider names match by exact case, so "OpenAI", "Managed" and "" get sample answers as "mock"
  // does.
  const Case cases[] = {
      {"mock", "summarize", "First sentence. Second one!", none, "French", "m1",
       "Summary:\nFirst sentence."},
      {"mock", "summarize", "  Hi there  ? yes", none, "French", "m1", "Summary:\nHi there."},
      {"mock", "summarize", "no stop at all \u2003", none, "French", "m1",
       "Summary:\nno stop at all."},
      {"mock", "summarize", " \n\t\u00a0", none, "French", "m1", ""},
      {"mock", "summarize", "!Wow. Next", none, "French", "m1", "Summary:\n."},
      {"mock", "structure", " a\tb\n\n c \u3000d  ", none, "French", "m1",
       "Structured:\n- a b c d"},
      {"mock", "structure", "", none, "French", "m1", "Structured:\n- "},
      {"mock", "translate", " Bonjour \n", none, " French ", "m1",
       "Translation to  French :\nBonjour"},
      {"mock", "fact_check", " The moon is cheese. ", none, "French", " gpt-4o ",
       "Fact-check notes:\n- Verify dates, names, numbers, and cited claims.\n- Provider: mock\n- "
       "Model:  gpt-4o \n\nThe moon is cheese."},
      {"mock", "polish", " txt ", none, "French", "m1", "polish:\ntxt"},
      {"mock", "polish", " txt ", nullptr, "French", "m1", "polish:\ntxt"},
      {"mock", "polish", " txt ", "Polish it", "French", "m1", "Polish it:\ntxt"},
      {"mock", "polish", " txt ", "", "French", "m1", ":\ntxt"},
      {"mock", "Summarize", "One. Two.", none, "French", "m1", "Summarize:\nOne. Two."},
      {"OpenAI", "summarize", "One. Two.", none, "French", "m1", "Summary:\nOne."},
      {"", "summarize", "One. Two.", none, "French", "m1", "Summary:\nOne."},
      {"Managed", "fact_check", "x", none, "French", "",
       "Fact-check notes:\n- Verify dates, names, numbers, and cited claims.\n- Provider: "
       "Managed\n- Model: \n\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.action + " " + json(c.input).dump());
    Fakes fakes;
    // Every case also carries an instruction, and none of the expected answers reflects it: sample
    // answers ignore it.
    json args{{"action", c.action},
              {"input", c.input},
              {"settings", settings(c.provider, c.translate_to, c.model)},
              {"instruction", "Do something else"}};
    if (!c.label.is_discarded()) args["actionLabel"] = c.label;
    auto answer = run(fakes.providers(), args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_TRUE(fakes.sent().empty());
  }
}

// --- the sensitive gate

TEST(AiDispatch, SecretLookingInputOrInstructionIsNeverSent) {
  struct Case {
    const char* input;
    json instruction;
  };
  // The secret sits in the input with the instruction absent, null or given, and then in the
  // instruction alone, so each of the two fields has to be checked by itself.
  const Case cases[] = {
      {kSecret, json::value_t::discarded},
      {kSecret, nullptr},
      {kSecret, "Summarize"},
      {"Harmless text.", kSecret},
  };
  // Includes the names that get sample answers, although nothing would leave the program for them:
  // the block applies before the provider matters.
  for (const char* provider : {"mock", "OpenAI", "openai", "anthropic", "ollama", "managed"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(provider) + " " + c.input + " " + c.instruction.dump());
      Fakes fakes;
      std::int64_t recorded = 0;
      json args{{"action", "summarize"}, {"input", c.input}, {"settings", settings(provider)}};
      if (!c.instruction.is_discarded()) args["instruction"] = c.instruction;
      auto answer = run(fakes.providers([&](std::int64_t, std::int64_t) { ++recorded; }), args);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), kBlocked);
      EXPECT_TRUE(fakes.sent().empty());
      EXPECT_EQ(recorded, 0);
    }
  }
}

// A label is echoed in the sample answer and an action id is passed on, both with the same text
// that is blocked as input or instruction. Widening the check to these fields would break this
// test.
TEST(AiDispatch, LabelAndActionIdAreNotChecked) {
  Fakes fakes;
  auto answer = run(fakes.providers(), {{"action", "polish"},
                                        {"input", "Harmless text."},
                                        {"settings", settings("mock")},
                                        {"actionLabel", kSecret}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, std::string(kSecret) + ":\nHarmless text.");

  answer = run(fakes.providers(), {{"action", kSecret},
                                   {"input", "Harmless text."},
                                   {"settings", settings("openai")},
                                   {"instruction", ""}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Both calls share one Fakes; the first used a sample answer and recorded nothing, so the single
  // record belongs to the second.
  EXPECT_EQ(fakes.sent().size(), 1u);
}

// --- argument decoding

TEST(AiDispatch, SettingsDecoding) {
  struct Case {
    const char* value;
    std::optional<models::AiSettings> decoded;  // nothing: rejected
    const char* error = "";                     // checked when not empty
  };
  const std::string local = models::kDefaultOllamaBaseUrl;
  // Settings come as an object with keys in any order, unknown keys being ignored, or as an array
  // of three or four values in the order provider, model, translateTo, ollamaBaseUrl. Leaving out
  // the address gives the default, but an explicit null is rejected, as is a missing or mistyped
  // required field. Two, or five, array elements are rejected too.
  const Case cases[] = {
      {R"({"provider":"openai","model":"auto","translateTo":"English"})",
       models::AiSettings{"openai", "auto", "English", local}},
      {R"({"translateTo":" x ","model":"","provider":"ollama","ollamaBaseUrl":"http://10.0.0.2:1"})",
       models::AiSettings{"ollama", "", " x ", "http://10.0.0.2:1"}},
      {R"({"provider":"mock","model":"m","translateTo":"E","apiKey":"k","extra":[1]})",
       models::AiSettings{"mock", "m", "E", local}},
      {R"(["openai","auto","English"])", models::AiSettings{"openai", "auto", "English", local}},
      {R"(["openai","auto","English","http://127.0.0.1:9"])",
       models::AiSettings{"openai", "auto", "English", "http://127.0.0.1:9"}},
      {R"({"provider":"openai","model":"auto","translateTo":"English","ollamaBaseUrl":null})",
       std::nullopt, "invalid type: null, expected a string"},
      {R"({"provider":null,"model":"auto","translateTo":"English"})", std::nullopt,
       "invalid type: null, expected a string"},
      {R"({"provider":"openai","model":"auto"})", std::nullopt, "missing field `translateTo`"},
      {R"({"model":"auto","translateTo":"English"})", std::nullopt, "missing field `provider`"},
      {R"({"provider":"openai","model":5,"translateTo":"English"})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {R"(["openai","auto"])", std::nullopt},
      {R"(["openai","auto","English","x","y"])", std::nullopt},
      {R"(["openai","auto",null])", std::nullopt},
      {R"("openai")", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    // Calls the decoder directly, so the expected errors lack the "invalid args" prefix that the
    // command puts before them.
    auto read = decoders::read_ai_settings(json::parse(c.value));
    if (c.decoded) {
      ASSERT_TRUE(read.has_value()) << c.value << ": " << read.error();
      EXPECT_EQ(*read, *c.decoded) << c.value;
    } else {
      ASSERT_FALSE(read.has_value()) << c.value;
      // Tests the first character: an empty string means that only the rejection is checked and
      // its wording is left open.
      if (*c.error) {
        EXPECT_EQ(read.error(), c.error) << c.value;
      }
    }
  }
}

TEST(AiDispatch, ArgumentsDecodeInOrderAndTheFirstBadOneRejects) {
  const json good = settings("openai");
  struct Case {
    json args;
    const char* error;  // exact, or a prefix ending in ": "
  };
  // Where several arguments are bad, the error names the earliest: action 1 with settings 2 blames
  // action, and null settings with instruction 5 blames settings. A null for settings as a whole
  // reads as a missing key, whereas a null for ollamaBaseUrl inside it is a type error.
  const Case cases[] = {
      {json::object(),
       "invalid args `action` for command `run_ai_action`: command run_ai_action missing required "
       "key action"},
      {{{"action", 1}, {"settings", 2}}, "invalid args `action` for command `run_ai_action`: "},
      {{{"action", "summarize"}, {"settings", good}},
       "invalid args `input` for command `run_ai_action`: command run_ai_action missing required "
       "key input"},
      {{{"action", "summarize"}, {"input", "x"}, {"settings", nullptr}, {"instruction", 5}},
       "invalid args `settings` for command `run_ai_action`: command run_ai_action missing "
       "required key settings"},
      {{{"action", "summarize"},
        {"input", "x"},
        {"settings", {{"provider", "openai"}, {"model", "auto"}}},
        {"instruction", 5}},
       "invalid args `settings` for command `run_ai_action`: missing field `translateTo`"},
      {{{"action", "summarize"},
        {"input", "x"},
        {"settings",
         {{"provider", "openai"},
          {"model", "auto"},
          {"translateTo", "E"},
          {"ollamaBaseUrl", nullptr}}}},
       "invalid args `settings` for command `run_ai_action`: invalid type: null, expected a "
       "string"},
      {{{"action", "summarize"},
        {"input", "x"},
        {"settings", good},
        {"instruction", 5},
        {"actionLabel", 6}},
       "invalid args `instruction` for command `run_ai_action`: "},
      {{{"action", "summarize"}, {"input", "x"}, {"settings", good}, {"actionLabel", false}},
       "invalid args `actionLabel` for command `run_ai_action`: "},
  };
  for (const Case& c : cases) {
    Fakes fakes;
    auto answer = run(fakes.providers(), c.args);
    ASSERT_FALSE(answer.has_value()) << c.args.dump();
    std::string expected = c.error;
    // For an entry ending in ": " some detail must follow the prefix, but its wording is not
    // fixed. Other entries must match in full.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(answer.error().starts_with(expected) && answer.error().size() > expected.size())
          << answer.error();
    } else {
      EXPECT_EQ(answer.error(), expected);
    }
    EXPECT_TRUE(fakes.sent().empty()) << c.args.dump();
  }
}

// --- usage

class AiUsageCounting : public ::testing::Test {
 protected:
  // Gives each test its own new directory and database, so totals start from zero and earlier runs
  // cannot leak in.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parvelin-ai-usage-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer with the name it created, which is why the
    // pattern is a modifiable string and is read back afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto opened = db::open_db(dir_);
    ASSERT_TRUE(opened.has_value());
    db_ = *opened;
  }
  void TearDown() override {
    // Lets go of the database before its directory is deleted; sinks made by recorder() hold it as
    // well, and must be gone by then for it to close here.
    db_.reset();
    std::error_code ec;
    // The error_code form reports a failed cleanup without throwing, so it cannot fail the test.
    std::filesystem::remove_all(dir_, ec);
  }
  ai::UsageSink recorder() {
    // Captures the shared pointer by value, which keeps the database open as long as the sink
    // exists. A failed write is not reported here; it shows up as a wrong total.
    return
        [db = db_](std::int64_t in, std::int64_t out) { (void)db::record_ai_usage(*db, in, out); };
  }
  // A failed read marks the test as failed and yields zero totals, so the caller can go on
  // comparing.
  models::AiUsage today() {
    auto usage = db::get_ai_usage(*db_);
    EXPECT_TRUE(usage.has_value());
    return usage.value_or(models::AiUsage{});
  }
  std::filesystem::path dir_;
  std::shared_ptr<db::Db> db_;
};

TEST_F(AiUsageCounting, DirectProvidersCountWhatTheyReport) {
  struct Step {
    const char* provider;
    std::optional<std::pair<std::int64_t, std::int64_t>> usage;
    bool fails;
    const char* input;
    std::int64_t requests, in, out;  // today's totals afterwards
  };
  // The totals build up from row to row, so the order matters. The first row gives 1 request with
  // 10 and 20 tokens; a reply without usage adds nothing, not even a request. The failing row
  // still adds 3 and 4, making 13 and 24, and a report of 0 and 0 counts as a third request. The
  // last three rows offer 5 and 5, which must not be counted.
  const Step steps[] = {
      {"openai", std::pair<std::int64_t, std::int64_t>{10, 20}, false, "x", 1, 10, 20},
      {"openai", std::nullopt, false, "x", 1, 10, 20},  // no usage in the answer
      {"anthropic", std::pair<std::int64_t, std::int64_t>{3, 4}, true, "x", 2, 13, 24},  // no text
      {"ollama", std::pair<std::int64_t, std::int64_t>{0, 0}, false, "x", 3, 13, 24},
      {"managed", std::pair<std::int64_t, std::int64_t>{5, 5}, false, "x", 3, 13, 24},     // hosted
      {"mock", std::pair<std::int64_t, std::int64_t>{5, 5}, false, "x", 3, 13, 24},        // sample
      {"openai", std::pair<std::int64_t, std::int64_t>{5, 5}, false, kSecret, 3, 13, 24},  // gate
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.provider) + " " + s.input);
    // Requests and settings start fresh for each step, while the database of the fixture carries
    // on.
    Fakes fakes;
    fakes.usage = s.usage;
    if (s.fails)
      fakes.answer = std::unexpected(std::string("OpenAI response did not include output text."));
    auto answer =
        run(fakes.providers(recorder()),
            {{"action", "summarize"}, {"input", s.input}, {"settings", settings(s.provider)}});
    // The only input other than "x" is the secret, so a step succeeds when it is neither set to
    // fail nor blocked.
    EXPECT_EQ(answer.has_value(), !s.fails && std::string(s.input) == "x");
    auto usage = today();
    EXPECT_EQ(usage.requests, s.requests);
    EXPECT_EQ(usage.input_tokens, s.in);
    EXPECT_EQ(usage.output_tokens, s.out);
  }
}

// --- the command row

struct Answer {
  bool ok = false;
  std::string text;
};

// Sends the arguments through the command dispatcher instead of calling run_ai_action directly, so
// lookup by name is covered too. An `ok` without a value means no answer came in time; it becomes
// a failure with its own text, so that a timeout is not mistaken for an error from the command.
Answer call_command(const json& args) {
  auto answer = test_support::dispatch_call("run_ai_action", args);
  EXPECT_TRUE(answer.handled);
  if (!answer.ok) return {false, "timed out"};
  return {*answer.ok, answer.text};
}

TEST(AiDispatchCommand, RunsAsATaskAndAnswersJson) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(fake_http::closed_port());
  json ollama = settings("ollama");
  // The extra slashes must not appear in the expected error, which quotes the address without
  // them.
  ollama["ollamaBaseUrl"] = closed + "//";
  struct Case {
    json args;
    bool ok;
    std::string text;
  };
  // A success is JSON text, so the sample answer appears with its quotes and an escaped newline;
  // an error is the plain message.
  const Case cases[] = {
      {{{"action", "summarize"}, {"input", "Hello. World"}, {"settings", settings("mock")}},
       true,
       "\"Summary:\\nHello.\""},
      {{{"action", "summarize"}, {"input", kSecret}, {"settings", settings("mock")}},
       false,
       kBlocked},
      {{{"action", "summarize"}, {"input", "x"}},
       false,
       "invalid args `settings` for command `run_ai_action`: command run_ai_action missing "
       "required key settings"},
      // The live Ollama client, at an address where nothing listens.
      {{{"action", "summarize"}, {"input", "x"}, {"settings", ollama}},
       false,
       "Ollama isn't running at " + closed + " — start Ollama and try again."},
      // A build without a hosted service says so, naming what the user can do instead.
      {{{"action", "summarize"}, {"input", "x"}, {"settings", settings("managed")}},
       false,
       managed::kNotConfiguredText},
  };
  // Lives until the loop ends, so the hosted case gives the same answer whatever the machine
  // running the tests has set.
  test_support::ScopedEnv no_service(managed::kBaseUrlEnv, nullptr);
  for (const Case& c : cases) {
    Answer a = call_command(c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args.dump() << ": " << a.text;
    EXPECT_EQ(a.text, c.text) << c.args.dump();
  }
}

TEST(AiDispatchCommand, ListsTheOllamaModelsAtTheGivenAddress) {
  fake_http::Server server;
  // The second entry has no name and must be skipped. The other two are expected in the order the
  // server gave, which is not alphabetical.
  server.answer(200,
                R"({"models":[{"name":"llava:latest"},{"size":1},{"name":"llama3.2:latest"}]})");
  auto listed =
      test_support::dispatch_call("list_ollama_models", {{"baseUrl", server.url() + "/"}});
  EXPECT_TRUE(listed.handled);
  // Compares an optional with true, so a missing answer fails here just as an error does.
  EXPECT_EQ(listed.ok, true) << listed.text;
  EXPECT_EQ(listed.text, R"(["llava:latest","llama3.2:latest"])");
  ASSERT_EQ(server.seen().size(), 1u);
  // The address was passed with a trailing slash, and the request must still have a single one
  // before "api".
  EXPECT_EQ(server.seen()[0].path, "/api/tags");

  // Without baseUrl the command is refused in decoding; there is no fallback to a default address.
  auto missing = test_support::dispatch_call("list_ollama_models", json::object());
  EXPECT_EQ(missing.ok, false);
  EXPECT_EQ(missing.text,
            "invalid args `baseUrl` for command `list_ollama_models`: command list_ollama_models "
            "missing required key baseUrl");
}

}  // namespace
