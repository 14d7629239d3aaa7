#include "platform/net/service_handler.h"

namespace tavik::platform {

ServiceReply ServiceReply::make(int status, std::string contentType, std::string body) {
  ServiceReply reply;
  reply.statusCode = status;
  reply.headers.set("Content-Type", std::move(contentType));
  reply.body.push_back({0, std::move(body)});
  return reply;
}

std::string ServiceReply::bodyText() const {
  std::string text;
  for (const Part& part : body) text += part.bytes;
  return text;
}

}  // namespace tavik::platform
