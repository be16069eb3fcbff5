// A move-only handle for an extension attached to a ChannelEngine (a script host, a
// send-line filter, the serve handler, a transfer mode). Destroying or resetting the
// handle detaches the extension; a default-made or moved-from handle holds nothing.
//
// Threading: made, moved and destroyed on the channel's thread (the engine's).
// Ownership: the handle does not own the extension; the extension must outlive the
// handle, and the handle must not outlive the engine that gave it.
#pragma once

#include <functional>
#include <utility>

namespace lathmere {

class Attachment {
 public:
  Attachment() = default;
  explicit Attachment(std::function<void()> detach) : detach_(std::move(detach)) {}
  ~Attachment() { reset(); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  Attachment(Attachment&& o) noexcept : detach_(std::exchange(o.detach_, nullptr)) {}
  Attachment& operator=(Attachment&& o) noexcept {
    if (this != &o) {
      reset();
      detach_ = std::exchange(o.detach_, nullptr);
    }
    return *this;
  }

  // Detaches now (nothing when already detached).
  void reset() {
    if (auto d = std::exchange(detach_, nullptr)) d();
  }
  // True while the extension is attached through this handle.
  bool attached() const { return static_cast<bool>(detach_); }

 private:
  std::function<void()> detach_;
};

}  // namespace lathmere
