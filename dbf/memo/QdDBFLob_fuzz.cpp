// libFuzzer target: a memo file of arbitrary bytes. The first byte picks the layout and the
// value's framing, the next four a reference; the rest is the file. Reading, releasing and
// writing must end in a value or the read-block error, never in a crash, an out-of-bounds read
// or an endless chain walk; a value written reads back as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <vector>

#include "dbf/memo/QdDBFLob.h"
#include "platform/os/Streams.h"
#include "platform/rtl/Bytes.h"

using namespace qd::lob;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > (1 << 20)) return 0;
  const TLobLayout layouts[] = {TLobLayout::DBase3, TLobLayout::DBase4, TLobLayout::FoxPro};
  const TLobLayout layout = layouts[data[0] % 3];
  TLobForm form = TLobForm::Block;
  if (layout == TLobLayout::DBase3) {
    const TLobForm forms[] = {TLobForm::Text, TLobForm::Sized, TLobForm::SizedAtOffset};
    form = forms[(data[0] / 3) % 3];
  }
  const std::uint32_t ref = qd::LoadU32LE(qd::Bytes(data + 1, 4));
  TProxyStream s;
  s.SetProxyStreamType(pstInnerStream);
  s.CreateProxyStream();
  s.Write(data + 5, static_cast<std::int32_t>(size - 5));
  TLobFile f(s, layout);
  try {
    (void)f.Read(form, ref, {});
  } catch (const Exception&) {
  }
  try {
    if (data[0] & 0x80) (void)f.Release(ref);
  } catch (const Exception&) {
  }
  try {
    std::vector<std::uint8_t> value(data + 1, data + std::min<std::size_t>(size, 5 + (data[0] & 0x3F)));
    const std::vector<std::uint8_t> copy = value;
    const std::uint32_t at = f.Write(form, value, 1, {});
    if (f.Read(form, at, {}) != copy) {
      // A text value may hold its own end mark; any other value must come back whole.
      bool has_mark = false;
      for (std::uint8_t c : copy) has_mark = has_mark || c == kTextEnd;
      if (form != TLobForm::Text || !has_mark) std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
