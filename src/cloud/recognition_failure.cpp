#include "cloud/recognition_failure.h"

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
  }
  return "识别服务拒绝了这次识别";
}

}  // namespace tavik
