// The relay's wire format from the client's side: the opening URL (items in order, percent-encoding), the
// header, the three client messages, and the parsing of every server message with wrong-typed fields absent.
#include "audio/asr_relay_protocol.h"

#include <gtest/gtest.h>

#include "core/data_store.h"

namespace tavik {
namespace {

ASRRelayOpeningParameters baseParameters() {
  ASRRelayOpeningParameters p;
  p.host = "api.tavik.invalid";
  p.token = "tok-1";
  return p;
}

TEST(ASRRelayOpeningTest, QueryItemsInOrderAndOnlyWhenTheyApply) {
  struct Case {
    std::string name;
    ASRRelayOpeningParameters parameters;
    std::string url;
  };
  std::vector<Case> cases;
  {
    Case c{"minimal: only the hot-word table", baseParameters(), ""};
    c.url = "wss://api.tavik.invalid/api/v1/voice/live?hotword_id=516F5FFF-3642-4B02-BD67-677762E99A39";
    cases.push_back(c);
  }
  {
    Case c{"everything, primary account", baseParameters(), ""};
    c.parameters.serverVAD = true;
    c.parameters.hotwords = {"Tavik", "C++ & Rust"};
    c.parameters.hotwordID = "H";
    c.parameters.contextItems = {{{"type", "active_app"}, {"text", "微信"}},
                                 {{"type", "scene"}, {"text", ""}},
                                 {{"text", "a=b/c?"}},
                                 {{"type", "near_cursor"}}};
    c.parameters.doubaoNonstreamFinal = "0";
    c.parameters.llmCleanupModel = "deepseek_v4_flash";
    c.url =
        "wss://api.tavik.invalid/api/v1/voice/"
        "live?turn_detection=server_vad&hotwords=Tavik%0AC%2B%2B%20%26%20Rust"
        "&hotword_id=H&asr_context=active_app%3A%20%E5%BE%AE%E4%BF%A1&asr_context=context%3A%20a%3Db%2Fc%3F"
        "&doubao_nonstream_final=0&llm_cleanup_model=deepseek_v4_flash";
    cases.push_back(c);
  }
  {
    Case c{"loopback stand-in with a port", baseParameters(), ""};
    c.parameters.scheme = "ws";
    c.parameters.host = "127.0.0.1:8443";
    c.parameters.hotwordID = "H";
    c.url = "ws://127.0.0.1:8443/api/v1/voice/live?hotword_id=H";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = makeASRRelayOpeningRequest(c.parameters);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, c.url);
    EXPECT_EQ(request->headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok-1"}}));
    EXPECT_EQ(request->timeoutSeconds, 15);
  }
  EXPECT_EQ(asrRelayQueryItems(cases[1].parameters)[1],
            (std::pair<std::string, std::string>{"hotwords", "Tavik\nC++ & Rust"}));
}

TEST(ASRRelayOpeningTest, HostsThatAreNoPlainAuthorityAreRefused) {
  for (const char* host : {"", "api.tavik.invalid/evil", "a b", "user@host", "host?x", "host#f"}) {
    ASRRelayOpeningParameters p = baseParameters();
    p.host = host;
    EXPECT_FALSE(makeASRRelayOpeningRequest(p)) << host;
  }
  ASRRelayOpeningParameters p = baseParameters();
  p.scheme = "https";
  EXPECT_FALSE(makeASRRelayOpeningRequest(p));
}

// The head the opening goes out with is fitted to the service's limit: hot words are taken in their order
// while the whole head fits, exactly at the limit included, and the rest left out.
TEST(ASRRelayOpeningTest, HotWordsAreTakenInOrderWhileTheWholeHeadFits) {
  ASRRelayOpeningParameters p = baseParameters();
  p.contextItems = {{{"type", "window_title"}, {"text", "会议纪要"}}};
  auto bare = fitASRRelayOpeningRequest(p);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->headBytes, asrRelayOpeningHeadBytes(*makeASRRelayOpeningRequest(p)));
  constexpr size_t kLimit = platform::ServiceLimits::maxHeadBytes;
  const size_t room = kLimit - bare->headBytes - std::string("hotwords=&").size();
  // n words of `w` encoded bytes with n-1 line feeds (3 bytes each) fill `room` exactly: ASCII words whose
  // lengths are chosen so, the last one taking what is left.
  std::vector<std::string> words;
  size_t used = 0;
  while (room - used > 3 + 60) {
    words.push_back("w" + std::to_string(words.size()) + std::string(20, 'x'));
    used += words.back().size() + (words.size() > 1 ? 3 : 0);
  }
  words.push_back(std::string(room - used - 3, 'z'));
  p.hotwords = words;
  auto exact = fitASRRelayOpeningRequest(p);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->headBytes, kLimit) << "a head of exactly the limit is kept whole";
  EXPECT_EQ(exact->hotwordsSent, words.size());
  EXPECT_EQ(exact->hotwordsLeftOut, 0u);
  EXPECT_EQ(asrRelayOpeningHeadBytes(exact->request), kLimit);
  EXPECT_EQ(exact->request.url, makeASRRelayOpeningRequest(p)->url) << "nothing else of the request changes";

  // One byte more, in the last word: that word is left out, the others stay in their order.
  p.hotwords.back() += "z";
  auto over = fitASRRelayOpeningRequest(p);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->hotwordsSent, words.size() - 1);
  EXPECT_EQ(over->hotwordsLeftOut, 1u);
  EXPECT_LE(over->headBytes, kLimit);
  ASRRelayOpeningParameters kept = p;
  kept.hotwords.pop_back();
  EXPECT_EQ(over->request.url, makeASRRelayOpeningRequest(kept)->url);

  // A word too long is where the list stops: later, shorter words are not taken around it (the order is the
  // user's most recent first).
  p.hotwords = {"早", std::string(kLimit, 'y'), "晚"};
  auto stopped = fitASRRelayOpeningRequest(p);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->hotwordsSent, 1u);
  EXPECT_EQ(stopped->hotwordsLeftOut, 2u);
}

// What the dictionary holds decides how many fit; none of them makes a head over the limit. Context items
// near their caps in a script that encodes long leave room for no hot word: they go from the last.
TEST(ASRRelayOpeningTest, EveryDictionaryGivesAHeadWithinTheLimit) {
  struct Case {
    const char* name;
    std::string (*term)(size_t);
  };
  const Case cases[] = {
      {"chinese", [](size_t i) { return "术语" + std::to_string(i); }},
      {"longest chinese",
       [](size_t i) { return std::string("很长的专业术语名称用来测试上限") + std::to_string(i % 1000); }},
      {"ascii", [](size_t i) { return "Release " + std::to_string(i); }},
      {"emoji", [](size_t i) { return "👨‍👩‍👧‍👦家" + std::to_string(i); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASRRelayOpeningParameters p = baseParameters();
    for (size_t i = 0; i < 300; ++i) p.hotwords.push_back(c.term(i));
    auto fit = fitASRRelayOpeningRequest(p);
    ASSERT_TRUE(fit);
    EXPECT_LE(fit->headBytes, platform::ServiceLimits::maxHeadBytes);
    EXPECT_GT(fit->hotwordsSent, 0u);
    EXPECT_EQ(fit->hotwordsSent + fit->hotwordsLeftOut, 300u);
    EXPECT_EQ(fit->contextItemsLeftOut, 0u);
  }
  ASRRelayOpeningParameters p = baseParameters();
  p.hotwords = {"术语"};
  for (const char* type : {"window_title", "browser_title", "selected_text", "near_cursor"})
    p.contextItems.push_back({{"type", type}, {"text", std::string(900, 'a') + "👨‍👩‍👧‍👦"}});
  p.contextItems.push_back({{"type", "near_cursor"}, {"text", std::string(150, 'b')}});
  for (int i = 0; i < 60; ++i) p.contextItems.back()["text"] += "汉字汉字汉字汉字汉字";
  auto fit = fitASRRelayOpeningRequest(p);
  ASSERT_TRUE(fit);
  EXPECT_LE(fit->headBytes, platform::ServiceLimits::maxHeadBytes);
  EXPECT_GE(fit->contextItemsLeftOut, 1u);
  EXPECT_EQ(fit->hotwordsSent, 1u);
}

// Hot words that encode long or carry the query's own delimiters, and contexts over the limit by
// themselves: the head always fits, the server reads back exactly the words sent, in their order, and no
// further word would have fitted.
TEST(ASRRelayOpeningTest, AwkwardWordsAndContextsStillFitExactly) {
  constexpr size_t kLimit = platform::ServiceLimits::maxHeadBytes;
  const std::string zwj = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb";  // 11 bytes, 33 encoded
  const std::string extB = "\xf0\xa0\x80\x80";                             // 4 bytes, 12 encoded
  auto times = [](const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> words;
    ASRContextItems context;
  };
  std::vector<std::string> delimiters, twelve, firstTooLong{times(extB, 700), "短"};
  for (int i = 0; i < 300; ++i) {
    delimiters.push_back("a%b&c=d\ne+f " + std::to_string(i));
    twelve.push_back(zwj + times(extB, 15) + std::to_string(i));
  }
  ASRContextItems overAlone;
  for (const char* type : {"window_title", "browser_title", "selected_text", "near_cursor", "visible_text"})
    overAlone.push_back({{"type", type}, {"text", times(extB, 360)}});
  const Case cases[] = {
      {"delimiters", delimiters, {}},
      {"12-byte characters", twelve, {}},
      {"a first word over the whole budget", firstTooLong, {}},
      {"context over the limit alone", twelve, overAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASRRelayOpeningParameters p = baseParameters();
    p.hotwords = c.words;
    p.contextItems = c.context;
    auto fit = fitASRRelayOpeningRequest(p);
    ASSERT_TRUE(fit);
    EXPECT_LE(fit->headBytes, kLimit);
    EXPECT_EQ(asrRelayOpeningHeadBytes(fit->request), fit->headBytes);
    EXPECT_EQ(fit->hotwordsSent + fit->hotwordsLeftOut, c.words.size());
    if (!c.context.empty()) {
      EXPECT_GT(fit->contextItemsLeftOut, 0u);
    }
    // What the server reads back from the query: the words sent, in their order.
    const std::vector<std::string> sent(c.words.begin(), c.words.begin() + fit->hotwordsSent);
    std::string joined;
    for (const std::string& word : sent) joined += (joined.empty() ? "" : "\n") + word;
    std::optional<std::string> read;
    for (const auto& item : platform::URL::parse(fit->request.url)->queryItems()) {
      if (item.name == "hotwords") read = item.value;
    }
    EXPECT_EQ(read.value_or(""), joined);
    // One word more would not have fitted.
    if (fit->hotwordsLeftOut > 0) {
      ASRRelayOpeningParameters more = p;
      more.contextItems.resize(more.contextItems.size() - fit->contextItemsLeftOut);
      more.hotwords.assign(c.words.begin(), c.words.begin() + fit->hotwordsSent + 1);
      EXPECT_GT(asrRelayOpeningHeadBytes(*makeASRRelayOpeningRequest(more)), kLimit);
    }
  }
}

TEST(ASRRelayClientMessagesTest, StartConfigFinishAndCancel) {
  const ASRContextItems items = {{{"type", "active_app"}, {"text", "Safari"}},
                                 {{"type", "near_cursor"}, {"text", "hi"}}};
  InputContext context;
  context.appName = "Safari";
  context.bundleIdentifier = "com.apple.Safari";
  context.windowTitle = "Docs / Notes";
  context.browserURL = "https://u@Docs.Example.com:8080/p?q";
  EXPECT_EQ(json::encode(asrStartConfigMessage(items, context)),
            R"({"asrApp":"Safari","asrBrowserHost":"Docs.Example.com","asrBundle":"com.apple.Safari",)"
            R"("asrContextItems":[{"text":"Safari","type":"active_app"},{"text":"hi","type":"near_cursor"}],)"
            R"("asrScene":")" +
                context.scene() + R"(","asrWindow":"Docs \/ Notes","type":"start.config"})");
  // No browser tab, or one whose URL has no host: an empty host.
  for (const std::string url : {"", "example.com/path", "https://bad host/"}) {
    context.browserURL = url;
    EXPECT_EQ(asrStartConfigMessage({}, context)["asrBrowserHost"], "") << url;
  }

  EXPECT_EQ(encodeASRFinishMessage(64000, 12, std::nullopt),
            R"({"audioBytes":64000,"audioChunks":12,"sampleRate":16000,"type":"finish"})");
  const ASRInterpretPayload payload{{{"task", "dictation"}, {"recordingMs", 2300}}, nullptr};
  EXPECT_EQ(encodeASRFinishMessage(0, 0, payload),
            R"({"audioBytes":0,"audioChunks":0,"interpretPayload":{"recordingMs":2300,"task":"dictation"},)"
            R"("sampleRate":16000,"type":"finish"})");
  EXPECT_EQ(json::encode(asrCancelMessage()), R"({"type":"cancel"})");
}

// The finish with the dictionary's terms spliced in from the text its store keeps is, byte for byte, the
// message built whole with the term list in its payload and encoded, for any dictionary: none, escapes,
// slashes, controls, Chinese, emoji and combining marks, and bytes that are no UTF-8.
TEST(ASRRelayClientMessagesTest, FinishWithTheKeptTermTextIsTheMessageBuiltWhole) {
  const json::Json fields{{"task", "dictation"},
                          {"context", json::Json::array({{{"type", "app"}, {"text", "Docs / Notes"}}})},
                          {"inputBoxIdentifier", "doc"},
                          {"appContext", {{"url", "https://a.invalid/x"}}},
                          {"recordingMs", 2300}};
  const std::vector<std::vector<std::string>> dictionaries = {
      {},
      {"Tavik"},
      {"say \"hi\"", "back\\slash", "a/b//c", "tab\there", "line\nbreak", std::string("nul\0x", 5),
       "\x01\x1f"},
      {"嘴替", "二号会议室", "Zoë", "e\u0301", "👩‍💻 dev", "中文 Release"},
      {std::string("bad\xff"), std::string("\xe4\xb8")},
  };
  for (const auto& texts : dictionaries) {
    std::vector<TavikDictionaryTerm> terms;
    for (const std::string& text : texts) terms.push_back({text, "manual", std::nullopt, 1, 1000, 1000});
    const auto kept = TavikDataStore::DictionaryTerms::make(terms);
    json::Json whole{{"type", "finish"}, {"audioBytes", 64000}, {"audioChunks", 12}, {"sampleRate", 16000}};
    whole["interpretPayload"] = fields;
    whole["interpretPayload"]["dictionaryTerms"] = kept->texts;
    const ASRInterpretPayload payload{fields, TavikDataStore::DictionaryTerms::textsJSON(kept)};
    EXPECT_EQ(encodeASRFinishMessage(64000, 12, payload), json::encode(whole)) << texts.size() << " terms";
    EXPECT_EQ(json::encode(json::Json(payload)), json::encode(whole["interpretPayload"]));
  }
}

template <typename T>
T parseAs(std::string_view frame) {
  auto message = parseASRRelayServerMessage(frame);
  EXPECT_TRUE(message) << frame;
  EXPECT_TRUE(message && std::holds_alternative<T>(*message)) << frame;
  return message && std::holds_alternative<T>(*message) ? std::get<T>(*message) : T{};
}

// A dictionary too large for the relay's message limit sends the terms that fit, newest first, and says how
// many it left out; one that fits goes whole.
TEST(ASRRelayClientMessagesTest, TheFinishIsHeldToTheRelaysMessageLimit) {
  json::Json terms = json::Json::array();
  for (int i = 0; i < 10000; ++i) terms.push_back("Q" + std::to_string(i) + std::string(37 * 3, 'x'));
  ASRInterpretPayload payload{{{"task", "dictation"}},
                              std::make_shared<const std::string>(json::encode(terms))};
  ASSERT_GT(payload.dictionaryTermsJSON->size(), platform::ServiceLimits::maxRelayMessageBytes);
  size_t leftOut = 0;
  const std::string finish = encodeASRFinishMessage(64000, 12, payload, &leftOut);
  EXPECT_LE(finish.size(), platform::ServiceLimits::maxRelayMessageBytes);
  EXPECT_GT(leftOut, 0u);
  auto parsed = json::parse(finish);
  ASSERT_TRUE(parsed);
  const json::Json& sent = (*parsed)["interpretPayload"]["dictionaryTerms"];
  EXPECT_EQ(sent.size() + leftOut, 10000u);
  EXPECT_EQ(sent[0], terms[0]);
  EXPECT_GT(finish.size() + 200, platform::ServiceLimits::maxRelayMessageBytes) << "as many as fit";

  terms.erase(terms.begin() + 1000, terms.end());
  payload.dictionaryTermsJSON = std::make_shared<const std::string>(json::encode(terms));
  EXPECT_EQ(
      encodeASRFinishMessage(64000, 12, payload, &leftOut),
      json::encodeWithMember(
          json::Json{{"audioBytes", 64000}, {"audioChunks", 12}, {"sampleRate", 16000}, {"type", "finish"}},
          "interpretPayload", payload.encode()));
  EXPECT_EQ(leftOut, 0u);
}

TEST(ASRRelayServerMessagesTest, FramesThatAreNoMessageAreIgnored) {
  for (const std::string& frame :
       std::vector<std::string>{"", "not json", "[1,2]", "\"ready\"", R"({"stage":"x"})", R"({"type":7})",
                                R"({"type":"asr.diag"})", R"({"type":"Ready"})", R"({"type":"unknown"})",
                                std::string("{\"type\":\"ready\",\"x\":\"\xff\"}"),
                                // A NUL after the object: trailing, or hiding a second message.
                                std::string("{\"type\":\"ready\"}\0", 17),
                                std::string("{\"type\":\"done\",\"text\":\"a\"}\0{\"type\":\"x\"}", 39)}) {
    EXPECT_FALSE(parseASRRelayServerMessage(frame)) << frame;
  }
}

TEST(ASRRelayServerMessagesTest, ReadyWithEveryFieldOptionalAndTyped) {
  auto ready = parseAs<ASRRelayReadyMessage>(
      R"({"type":"ready","finishTailSilenceMs":400,"finishTailSilenceMinMs":"200","finishCommitDelayMs":3.0,)"
      R"("finishWatermarkProtocol":2,"vadSilenceDurationMs":1.5,"vadTailSilenceMs":300,"finishTimeoutMs":8000,)"
      R"("doubaoNonstreamFinalHoldMs":900,"asrTurnDetectionMode":"server_vad","doubaoNonstreamFinalSource":1,)"
      R"("doubaoNonstreamFinalAllowed":true,"doubaoNonstreamFinalEnabled":"true"})");
  EXPECT_EQ(ready.finishTailSilenceMs, 400);
  EXPECT_FALSE(ready.finishTailSilenceMinMs);  // a string is no integer
  EXPECT_EQ(ready.finishCommitDelayMs, 3);     // an integral number is
  EXPECT_EQ(ready.finishWatermarkProtocol, 2);
  EXPECT_FALSE(ready.vadSilenceDurationMs);  // 1.5 is not integral
  EXPECT_EQ(ready.vadTailSilenceMs, 300);
  EXPECT_EQ(ready.finishTimeoutMs, 8000);
  EXPECT_EQ(ready.doubaoNonstreamFinalHoldMs, 900);
  EXPECT_EQ(ready.asrTurnDetectionMode, "server_vad");
  EXPECT_FALSE(ready.doubaoNonstreamFinalSource);
  EXPECT_EQ(ready.doubaoNonstreamFinalAllowed, true);
  EXPECT_FALSE(ready.doubaoNonstreamFinalEnabled);
  EXPECT_FALSE(parseAs<ASRRelayReadyMessage>(R"({"type":"ready"})").finishTimeoutMs);
}

TEST(ASRRelayServerMessagesTest, FinalDetectionAndTrimmedTexts) {
  struct Case {
    std::string frame;
    bool isFinal;
    std::string text;
  };
  const Case cases[] = {
      {R"({"type":"transcript","text":"  你好 \n"})", false, "你好"},
      {R"({"type":"transcript","text":"hi","final":true})", true, "hi"},
      {R"({"type":"transcript.final","text":"hi"})", true, "hi"},  // final without the field
      {R"({"type":"transcript.final","final":false})", true, ""},
      {R"({"type":"transcript","final":"true","text":5})", false, ""},  // wrong types read as absent
      {R"({"type":"transcript.partial","text":"x","final":true})", true, "x"},
      {R"({"type":"transcriptX","text":"x"})", false, "x"},  // begins with "transcript"
      {R"({"type":"done","text":" done text "})", true, "done text"},
  };
  for (const Case& c : cases) {
    const auto message = parseAs<ASRRelayTranscriptMessage>(c.frame);
    EXPECT_EQ(message.isFinal, c.isFinal) << c.frame;
    EXPECT_EQ(message.text, c.text) << c.frame;
  }
  // A binary frame carrying the same UTF-8 text is the same message.
  const std::string bytes = R"({"type":"transcript","rawText":" raw ","final":true})";
  const auto fromBytes = parseAs<ASRRelayTranscriptMessage>(std::string_view(bytes.data(), bytes.size()));
  EXPECT_EQ(fromBytes.rawText, "raw");
  EXPECT_TRUE(fromBytes.isFinal);
  EXPECT_FALSE(fromBytes.reason);  // done-only fields are not read from transcripts
}

TEST(ASRRelayServerMessagesTest, DoneCarriesCloudTextTimingAndAccounting) {
  const auto done = parseAs<ASRRelayTranscriptMessage>(
      R"({"type":"done","text":"整理后","rawText":"原文","cloudTextApplied":true,"cloudTextStatus":"ok",)"
      R"("cloudTextTiming":{"serverTotalMs":812,"routeTier":"fast","semanticStructureRetry":false,)"
      R"("finalTextChars":"12","modelRawResponseHasActualNewline":true},"cloudTextDebugTrace":{"steps":[1]},)"
      R"("finishAudioBytes":64000,"finishAudioChunks":10,"receivedAudioBytes":64000.0,"receivedAudioChunks":10,)"
      R"("forwardedAudioBytes":63000,"forwardedAudioChunks":9,"watermarkSatisfied":true,"reason":"final"})");
  EXPECT_TRUE(done.isDone());
  EXPECT_EQ(done.text, "整理后");
  EXPECT_EQ(done.rawText, "原文");
  EXPECT_EQ(done.cloudTextApplied, true);
  EXPECT_EQ(done.cloudTextStatus, "ok");
  ASSERT_TRUE(done.cloudTextTiming);
  EXPECT_EQ(done.cloudTextTiming->serverTotalMs, 812);
  EXPECT_EQ(done.cloudTextTiming->routeTier, "fast");
  EXPECT_EQ(done.cloudTextTiming->semanticStructureRetry, false);
  EXPECT_FALSE(done.cloudTextTiming->finalTextChars);
  EXPECT_EQ(done.cloudTextTiming->modelRawResponseHasActualNewline, true);
  EXPECT_FALSE(done.cloudTextTiming->model);
  ASSERT_TRUE(done.cloudTextDebugTrace);
  EXPECT_EQ((*done.cloudTextDebugTrace)["steps"][0], 1);
  EXPECT_EQ(done.finishAudioBytes, 64000);
  EXPECT_EQ(done.receivedAudioBytes, 64000);
  EXPECT_EQ(done.forwardedAudioChunks, 9);
  EXPECT_EQ(done.watermarkSatisfied, true);
  EXPECT_EQ(done.reason, "final");

  const auto bare = parseAs<ASRRelayTranscriptMessage>(
      R"({"type":"done","cloudTextTiming":"fast","cloudTextDebugTrace":[1],"cloudTextApplied":"yes"})");
  EXPECT_FALSE(bare.cloudTextTiming);
  EXPECT_FALSE(bare.cloudTextDebugTrace);
  EXPECT_FALSE(bare.cloudTextApplied);
  EXPECT_FALSE(bare.reason);
}

TEST(ASRRelayServerMessagesTest, ErrorsAndDiagnosticsWithTheirDefaults) {
  const auto error =
      parseAs<ASRRelayErrorMessage>(R"({"type":"error","stage":"upstream_timeout","reason":"slow"})");
  EXPECT_EQ(error.stage, "upstream_timeout");
  EXPECT_EQ(error.reason, "slow");
  const auto bare = parseAs<ASRRelayErrorMessage>(R"({"type":"error","stage":3})");
  EXPECT_EQ(bare.stage, "unknown");
  EXPECT_EQ(bare.reason, "");

  const auto diagnostics = parseAs<ASRRelayDiagnosticsMessage>(
      R"({"type":"asr.diagnostics","stage":"upstream_ready","pendingAudioMs":1800,"ok":true,"note":"x",)"
      R"("nested":{"a":1},"list":[1],"nothing":null})");
  EXPECT_EQ(diagnostics.stage, "upstream_ready");
  ASSERT_EQ(diagnostics.fields.size(), 3u);
  EXPECT_EQ(diagnostics.fields[0], (std::pair<std::string, json::Json>{"note", "x"}));
  EXPECT_EQ(diagnostics.fields[1], (std::pair<std::string, json::Json>{"ok", true}));
  EXPECT_EQ(diagnostics.fields[2], (std::pair<std::string, json::Json>{"pendingAudioMs", 1800}));
  EXPECT_EQ(parseAs<ASRRelayDiagnosticsMessage>(R"({"type":"asr.diagnostics"})").stage, "unknown");
}

}  // namespace
}  // namespace tavik
