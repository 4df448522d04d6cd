// message_fit.cpp - shortening the paths of a failure message, not its reason.
#include "run/message_fit.h"

#include <cstring>

namespace qorvel::run {
namespace {

// What a shortened word keeps at each end, at least.
constexpr std::size_t kept_end = 24;
constexpr char ellipsis[] = "...";
constexpr std::size_t ellipsis_length = sizeof ellipsis - 1;

bool continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct word {
    std::size_t begin = 0, length = 0;
};

// The longest run of bytes without a blank.
word longest_word(const char* text, std::size_t length) noexcept {
    word best, current;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == ' ') {
            if (current.length > best.length) best = current;
            current = {i + 1, 0};
        } else {
            ++current.length;
        }
    }
    return best;
}

}  // namespace

void fit_message(char* text, std::size_t length, char* out, std::size_t size) noexcept {
    if (size == 0) return;
    const std::size_t limit = size - 1;
    while (length > limit) {
        const word w = longest_word(text, length);
        if (w.length <= 2 * kept_end + ellipsis_length) break;
        const std::size_t over = length - limit;
        const std::size_t most = w.length - 2 * kept_end - ellipsis_length;
        const std::size_t removed = over < most ? over : most;
        // Head and tail kept; the cut moves outwards to character starts.
        std::size_t head = (w.length - removed - ellipsis_length) / 2;
        std::size_t tail = w.begin + head + removed + ellipsis_length;
        while (head > 0 && continuation(text[w.begin + head])) --head;
        while (tail < w.begin + w.length && continuation(text[tail])) ++tail;
        char* cut = text + w.begin + head;
        std::memcpy(cut, ellipsis, ellipsis_length);
        std::memmove(cut + ellipsis_length, text + tail, length - tail);
        length -= tail - (w.begin + head + ellipsis_length);
    }
    std::size_t used = length < limit ? length : limit;
    while (used < length && used > 0 && continuation(text[used])) --used;
    std::memcpy(out, text, used);
    out[used] = '\0';
}

}  // namespace qorvel::run
