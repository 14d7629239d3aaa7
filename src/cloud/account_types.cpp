#include "cloud/account_types.h"

#include "cloud/wire_record.h"

namespace tavik {

template <WireSelf<CloudAuthUser> S, typename V>
void fields(S& r, V& v) {
  v("id", r.id);
  v("email", r.email);
  v("provider", r.provider);
}

template <WireSelf<CloudAuthResponse> S, typename V>
void fields(S& r, V& v) {
  v("user", r.user);
  v("token", r.token);
}

template <WireSelf<DictionaryResponse> S, typename V>
void fields(S& r, V& v) {
  v("terms", r.terms);
}

template <WireSelf<HistoryResponse> S, typename V>
void fields(S& r, V& v) {
  v("entries", r.entries);
}

template <WireSelf<BackCaseResponse> S, typename V>
void fields(S& r, V& v) {
  v("ok", r.ok);
  v("id", r.id);
  v("error", r.error);
}

TAVIK_WIRE_RECORD_JSON(CloudAuthUser)
TAVIK_WIRE_RECORD_JSON(CloudAuthResponse)
TAVIK_WIRE_RECORD_JSON(DictionaryResponse)
TAVIK_WIRE_RECORD_JSON(HistoryResponse)
TAVIK_WIRE_RECORD_JSON(BackCaseResponse)

}  // namespace tavik
