#include "chipmodel/console.h"

#include <algorithm>

namespace chip {

void Console::write(std::string_view bytes) {
  bytes_ += bytes.size();
  lines_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (capture_) captured_.append(bytes);
  if (forward_ && forward_ok_ && !bytes.empty()) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), forward_) != bytes.size()) forward_ok_ = false;
    if (forward_ok_ && bytes.back() == '\n' && std::fflush(forward_) != 0) forward_ok_ = false;
  }
}

}  // namespace chip
