#include "cloud/text_task.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"

namespace tavik {
namespace {

json::Json written(const TextTaskRequest& request) {
  auto json = request.toJSON();
  EXPECT_TRUE(json.hasValue());
  return json ? *json : json::Json();
}

platform::Expected<TextTaskResponse> readResponse(std::string_view text) {
  auto json = json::parse(text);
  EXPECT_TRUE(json.has_value()) << text;
  return TextTaskResponse::fromJSON(json.value_or(json::Json()));
}

TEST(TextTaskRequestTest, WithoutOptionalsItHasExactlyTheElevenRequiredKeys) {
  TextTaskRequest request;
  request.task = "dictation";
  json::Json json = written(request);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"appContext", "audioContext", "clientMetadata", "context",
                                            "contextSchemaVersion", "dictionaryTerms", "inputBoxIdentifier",
                                            "modeMetadata", "postProcessMode", "profile", "task"}));
  EXPECT_EQ(json::encode(json["context"]), "[]");
  EXPECT_EQ(json::encode(json["appContext"]), "{}");
}

TEST(TextTaskRequestTest, EveryFieldSetGivesTwentyOneKeysAndReadsBack) {
  TextTaskRequest request;
  request.task = "feedback";
  request.rawTranscript = "raw";
  request.existingDraft = "draft";
  request.newText = "new";
  request.mode = "dictation";
  request.sourceLanguage = "zh";
  request.targetLanguage = "en";
  request.profile = "default";
  request.postProcessMode = "";
  request.context = {{{"type", "scene"}, {"text", "general"}}};
  request.dictionaryTerms = {"Tavik"};
  request.appContext = {{"n", JSONValue(1.5)}, {"nested", JSONValue(JSONValue::Array{true, nullptr})}};
  request.audioContext = {{"a", "b"}};
  request.modeMetadata = {{"mode", "VOICE_TRANSCRIPT"}};
  request.clientMetadata = {{"client", "tavik"}};
  request.inputBoxIdentifier = "box";
  request.contextSchemaVersion = "v7";
  request.recordingMs = 1234;
  request.diffHint = JSONValue::Object{{"old", "a"}};
  request.tavikOutput = "out";
  request.userEditedOutput = "edited";
  json::Json json = written(request);
  EXPECT_EQ(json.size(), 21u);
  EXPECT_TRUE(json.contains("tavikOutput"));
  auto back = TextTaskRequest::fromJSON(json);
  ASSERT_TRUE(back.hasValue());
  EXPECT_EQ(*back, request);
}

TEST(TextTaskRequestTest, ANumberThatIsNotFiniteCannotBeWritten) {
  TextTaskRequest request;
  request.appContext = {{"bad", JSONValue(std::numeric_limits<double>::infinity())}};
  EXPECT_FALSE(request.toJSON().hasValue());
}

TEST(TextTaskResponseTest, EmptyObjectAndNullMembersReadAsAbsent) {
  auto empty = readResponse("{}");
  ASSERT_TRUE(empty.hasValue());
  EXPECT_EQ(*empty, TextTaskResponse{});
  auto nulls = readResponse(R"({"text":null,"timing":null,"somethingNew":{"x":1}})");
  ASSERT_TRUE(nulls.hasValue());
  EXPECT_FALSE(nulls->text);
  EXPECT_FALSE(nulls->timing);
}

TEST(TextTaskResponseTest, AMemberOfTheWrongTypeFailsTheWholeDocument) {
  for (const char* text :
       {R"({"confidence":"0.5"})", R"({"dictionary_terms":["a",3]})", R"({"timing":{"serverTotalMs":1.5}})",
        R"({"timing":{"finalReceived":1}})", R"({"debugTrace":[1]})",
        R"({"quickAsk":{"webSearch":{"results":{}}}})", R"([])"}) {
    EXPECT_FALSE(readResponse(text).hasValue()) << text;
  }
}

// The one decision every caller of a text task passes: what its task asks for, and no error beside it.
TEST(TextTaskResponseTest, AnAnswerIsUsableOnlyWhenItHoldsWhatItsTaskAsksForAndNoError) {
  const std::optional<std::string> none;
  const std::optional<std::string> empty = std::string(kEmptyAnswerFailure);
  const std::optional<std::string> busy = std::string("模型繁忙");
  struct Row {
    const char* body;
    const char* task;
    std::optional<std::string> expected;
  } rows[] = {
      {R"({"text":"好"})", "dictation", none},
      {R"({"cleanedSourceText":"好"})", "dictation", empty},  // a dictation's answer is its "text"
      {R"({"translatedText":"Fine"})", "translate", none},
      {R"({"text":" \n "})", "translate", empty},
      {R"({"translatedText":"\u200B\u0001\u2060\t"})", "translate", empty},  // invisible and control alone
      {R"({})", "quick_ask", empty},
      {R"({"error":"模型繁忙"})", "dictation", busy},
      {R"({"error":" 模型繁忙 ","text":"好"})", "draft_merge", busy},
      {R"({"error":" ","text":"好"})", "dictation", none},  // a blank error says nothing
      {R"({"summary":"专有名词"})", "feedback_analysis", none},
      {R"({"strategy":"加词"})", "feedback_analysis", none},
      {R"({"dictionary_terms":["","章玮"]})", "feedback_analysis", none},
      {R"({})", "feedback_analysis", empty},
      {R"({"error":"模型繁忙"})", "feedback_analysis", busy},
      {R"({"summary":" ","dictionary_terms":[" "],"likely_issue":"other","confidence":0.9})",
       "feedback_analysis", empty},
      {R"({"text":"好"})", "feedback_analysis", empty},      // an edit's analysis is no text
      {R"({"error":null,"text":"好"})", "dictation", none},  // a null or empty error is none
      {R"({"error":"","translatedText":"Fine"})", "translate", none},
      {R"({"error":null})", "feedback_analysis", empty},
  };
  for (const Row& row : rows) {
    auto response = readResponse(row.body);
    ASSERT_TRUE(response.hasValue()) << row.body;
    EXPECT_EQ(response->unusableReason(row.task), row.expected) << row.task << " " << row.body;
  }
  // An error that is no text is no answer at all, even beside one: the answer is refused whole, as a failure.
  for (const char* body : {R"({"error":{"message":"模型繁忙"}})", R"({"error":{"message":"x"},"text":"好"})",
                           R"({"error":true,"summary":"专有名词"})", R"({"error":["模型繁忙"]})"})
    EXPECT_FALSE(readResponse(body).hasValue()) << body;
}

TEST(TextTaskResponseTest, ReadsNestedQuickAskPartsAndSnakeCaseKeysOnly) {
  auto response = readResponse(
      R"({"text":"答","likely_issue":"x","dictionary_terms":["a"],"likelyIssue":"ignored","confidence":1,)"
      R"("quickAsk":{"question":"q","webSearch":{"results":[{"title":"T"}]}},)"
      R"("debugTrace":{"chain":["a",1,null]},"timing":{"serverTotalMs":120,"routeTier":"fast"}})");
  ASSERT_TRUE(response.hasValue());
  EXPECT_EQ(response->likelyIssue, "x");
  EXPECT_EQ(response->dictionaryTerms, std::vector<std::string>{"a"});
  EXPECT_EQ(response->confidence, 1.0);
  ASSERT_TRUE(response->quickAsk && response->quickAsk->webSearch && response->quickAsk->webSearch->results);
  const auto& results = *response->quickAsk->webSearch->results;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "T");
  EXPECT_FALSE(results[0].url || results[0].source || results[0].age);
  EXPECT_EQ(response->timing->serverTotalMs, 120);
  auto rewritten = response->toJSON();
  ASSERT_TRUE(rewritten.hasValue());
  EXPECT_EQ(TextTaskResponse::fromJSON(*rewritten).value(), *response);
  EXPECT_FALSE(rewritten->contains("likelyIssue"));
}

}  // namespace
}  // namespace tavik
