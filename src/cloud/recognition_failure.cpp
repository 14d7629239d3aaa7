#include "cloud/recognition_failure.h"

#include "base/text.h"
#include "cloud/cloud_client.h"
#include "platform/net/service_limits.h"
#include "platform/net/url_request.h"

namespace tavik {

std::string RecognitionFailure::label() const {
  switch (kind) {
    case Kind::refused:
      return status > 0 ? "refused-" + std::to_string(status) : "refused";
    case Kind::unreachable:
      return "unreachable";
    case Kind::closedBeforeReady:
      return "closed-before-ready";
    case Kind::readyTimedOut:
      return "ready-timed-out";
    case Kind::closedBeforeTranscript:
      return "closed-before-transcript";
    case Kind::serviceError:
      return "service-error";
    case Kind::answerTimedOut:
      return "answer-timed-out";
    case Kind::notSent:
      return "not-sent";
    case Kind::answerTooLarge:
      return "answer-too-large";
  }
  return "refused";
}

std::string RecognitionFailure::userReason() const {
  switch (kind) {
    case Kind::refused:
      return status > 0 ? "识别服务拒绝了这次识别（HTTP " + std::to_string(status) + "）"
                        : "识别服务拒绝了这次识别";
    case Kind::unreachable:
      return "连不上识别服务（网络不可用）";
    case Kind::closedBeforeReady:
      return "识别服务在准备好之前断开了连接（网络中断）";
    case Kind::readyTimedOut:
      return "识别服务没有及时响应（网络超时）";
    case Kind::closedBeforeTranscript:
      return "识别服务在返回文字之前断开了连接（网络中断）";
    case Kind::serviceError:
      return "识别服务出错了，没有返回文字";
    case Kind::answerTimedOut:
      return "识别服务收到录音后没有及时返回文字（等待超时）";
    case Kind::notSent:
      return "录音没能发送给识别服务";
    case Kind::answerTooLarge: {
      // The transport's own words name the bound ("服务的回答超过了 4 MB，已停止接收。"), as a text task's
      // or Quick Ask's answer refused at its bound is told.
      std::string why = text::trim(detail);
      while (why.ends_with("。")) why = text::trim(why.substr(0, why.size() - std::string_view("。").size()));
      return why.empty() ? "识别服务的回答超过了接收上限，已停止接收" : "识别" + why;
    }
  }
  return "识别服务拒绝了这次识别";
}

std::string RecognitionFailure::reasonAfterWords(const std::optional<RecognitionFailure>& failure) {
  if (!failure) return "网络中断";
  switch (failure->kind) {
    case Kind::closedBeforeReady:
    case Kind::readyTimedOut:
    case Kind::closedBeforeTranscript:
      return "网络中断";
    case Kind::serviceError:
      return "识别服务出错了";
    case Kind::answerTimedOut:
      return "识别服务没有及时确认文字（等待超时）";
    case Kind::refused:
    case Kind::unreachable:
    case Kind::notSent:
    case Kind::answerTooLarge:
      return failure->userReason();
  }
  return "网络中断";
}

bool isUnreachableError(const platform::Error& error) {
  namespace code = platform::URLError;
  return error.domain == platform::kURLErrorDomain &&
         (error.code == code::cannotConnectToHost || error.code == code::notConnectedToInternet ||
          error.code == code::cannotFindHost || error.code == code::secureConnectionFailed);
}

std::optional<RecognitionFailure> RecognitionFailure::ofAnswerPastItsBound(const platform::Error& error) {
  if (!platform::isURLError(error, platform::URLError::dataLengthExceedsMaximum)) return std::nullopt;
  return RecognitionFailure{Kind::answerTooLarge, 0, error.message};
}

RecognitionFailure RecognitionFailure::ofChunkError(const platform::Error& error) {
  if (std::optional<RecognitionFailure> pastItsBound = ofAnswerPastItsBound(error)) return *pastItsBound;
  RecognitionFailure failure{Kind::serviceError, 0, error.message};
  if (error.domain == kCloudClientErrorDomain && error.code >= 100 && error.code <= 599) {
    failure.kind = Kind::refused;
    failure.status = error.code;
  } else if (error.domain == kCloudClientErrorDomain) {
    failure.kind = Kind::refused;  // refused before it went out: no session, no address
  } else if (isUnreachableError(error)) {
    failure.kind = Kind::unreachable;
  } else if (platform::isURLError(error, platform::URLError::timedOut)) {
    failure.kind = Kind::answerTimedOut;
  } else if (error.domain == platform::kURLErrorDomain) {
    failure.kind = Kind::closedBeforeTranscript;
  }
  return failure;
}

}  // namespace tavik
