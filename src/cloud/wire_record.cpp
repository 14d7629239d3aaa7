#include "cloud/wire_record.h"

namespace tavik {

platform::Error wireDecodingError(int code) {
  if (code == kWireDecodingValueNotFound) {
    return {kWireDecodingErrorDomain, code, "因为数据缺失，所以未能读取数据。"};
  }
  return {kWireDecodingErrorDomain, code, "未能读取数据，因为它的格式不正确。"};
}

platform::Error wireEncodingError() {
  return {kWireDecodingErrorDomain, 4866, "未能写入数据，因为它的格式不正确。"};
}

}  // namespace tavik
