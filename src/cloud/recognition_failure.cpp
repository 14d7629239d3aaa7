#include "cloud/recognition_failure.h"

#include "cloud/cloud_client.h"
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
  }
  return "识别服务拒绝了这次识别";
}

bool isUnreachableError(const platform::Error& error) {
  namespace code = platform::URLError;
  return error.domain == platform::kURLErrorDomain &&
         (error.code == code::cannotConnectToHost || error.code == code::notConnectedToInternet ||
          error.code == code::cannotFindHost || error.code == code::secureConnectionFailed);
}

RecognitionFailure RecognitionFailure::ofChunkError(const platform::Error& error) {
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
