#include "platform/net/url_request.h"

#include <algorithm>
#include <cctype>

namespace tavik::platform {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void HTTPHeaders::set(std::string_view name, std::string value) {
  auto first =
      std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  fields_.erase(
      std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return sameName(f.first, name); }),
      fields_.end());
}

void HTTPHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::remove(std::string_view name) {
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); }),
      fields_.end());
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const Field& field : fields_) {
    if (sameName(field.first, name)) return field.second;
  }
  return std::nullopt;
}

Error urlError(int code) {
  const char* message = "发生了未知错误。";
  switch (code) {
    case URLError::cancelled:
      message = "已取消";
      break;
    case URLError::badURL:
      message = "URL 无效。";
      break;
    case URLError::timedOut:
      message = "请求超时。";
      break;
    case URLError::unsupportedURL:
      message = "不支持的 URL。";
      break;
    case URLError::cannotFindHost:
      message = "未能找到使用指定主机名的服务器。";
      break;
    case URLError::cannotConnectToHost:
      message = "未能连接到服务器。";
      break;
    case URLError::networkConnectionLost:
      message = "网络连接已中断。";
      break;
    case URLError::notConnectedToInternet:
      message = "似乎已断开与互联网的连接。";
      break;
    case URLError::badServerResponse:
      message = "服务器响应错误。";
      break;
    case URLError::appTransportSecurityRequiresSecureConnection:
      message = "由于安全策略要求使用安全连接，因此无法载入资源。";
      break;
    case URLError::secureConnectionFailed:
      message = "发生了 SSL 错误，无法建立与该服务器的安全连接。";
      break;
    case URLError::serverCertificateHasBadDate:
      message = "此服务器的证书已过期或尚未生效。";
      break;
    case URLError::serverCertificateUntrusted:
      message = "此服务器的证书无效。";
      break;
    case URLError::serverCertificateHasUnknownRoot:
      message = "此服务器的证书由未知的颁发机构签名。";
      break;
    case URLError::cannotCreateFile:
      message = "无法创建文件。";
      break;
    case URLError::cannotWriteToFile:
      message = "无法写入文件。";
      break;
    default:
      break;
  }
  return Error{kURLErrorDomain, code, message};
}

Error urlError(int code, std::string message) {
  return Error{kURLErrorDomain, code, std::move(message)};
}

bool isURLError(const Error& error, int code) {
  return error.domain == kURLErrorDomain && error.code == code;
}

}  // namespace tavik::platform
