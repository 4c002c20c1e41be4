// The arena-backed, time-boxed gumbo parse (see html_document.h).
//
// gumbo cannot be interrupted, but it allocates for nearly every token it
// reads, always through our allocator. The allocator therefore doubles as the
// watchdog: every few hundred calls it looks at the thread's CPU clock and,
// past the budget, longjmps back to the parse entry. This is sound because
// only C frames of gumbo and trivially destructible frames of ours lie
// between the setjmp and the longjmp, gumbo keeps no global state, and every
// byte the abandoned parse touched belongs to the arena.
#include "acquire/html_document.h"

#include <csetjmp>
#include <ctime>
#include <new>
#include <vector>

#include "base/errors.h"

namespace moorlet {
namespace {

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

struct HtmlDocument::Arena {
  // Blocks are large enough that block bookkeeping is rare, small enough that
  // a tiny page does not pay for a big one.
  static constexpr std::size_t BLOCK = 64 * 1024;
  static constexpr std::size_t ALIGN = alignof(std::max_align_t);
  // How many allocations pass between two looks at the clock.
  static constexpr unsigned CLOCK_EVERY = 256;

  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  unsigned char* next = nullptr;
  std::size_t left = 0;
  std::size_t total = 0;

  std::jmp_buf* escape = nullptr;  // set while gumbo runs
  std::chrono::nanoseconds deadline{};
  unsigned calls = 0;
  bool out_of_time = false;
  bool out_of_memory = false;

  void* allocate(std::size_t size) {
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    if (size > left) {
      if (size > BLOCK / 4) {  // a big buffer gets a block of its own
        blocks.emplace_back(new unsigned char[size]);
        total += size;
        return blocks.back().get();
      }
      blocks.emplace_back(new unsigned char[BLOCK]);
      next = blocks.back().get();
      left = BLOCK;
      total += BLOCK;
    }
    void* out = next;
    next += size;
    left -= size;
    return out;
  }

  static void* gumbo_allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<Arena*>(userdata);
    if (++arena->calls % CLOCK_EVERY == 0 && thread_cpu_time() > arena->deadline) {
      arena->out_of_time = true;
      std::longjmp(*arena->escape, 1);
    }
    void* out = nullptr;
    try {
      out = arena->allocate(size);
    } catch (const std::bad_alloc&) {
      arena->out_of_memory = true;
    }
    if (out == nullptr) std::longjmp(*arena->escape, 1);  // gumbo cannot handle NULL
    return out;
  }

  static void gumbo_free(void*, void*) {}
};

namespace {

// The only frame between setjmp and gumbo; it holds nothing with a destructor.
GumboOutput* parse_or_escape(const GumboOptions* options, const char* data, std::size_t size,
                             std::jmp_buf* escape) {
  if (setjmp(*escape) != 0) return nullptr;
  return gumbo_parse_with_options(options, data, size);
}

}  // namespace

HtmlDocument::HtmlDocument(std::string_view html, std::chrono::milliseconds cpu_budget)
    : arena_(std::make_unique<Arena>()) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::gumbo_allocate;
  options.deallocator = &Arena::gumbo_free;
  options.userdata = arena_.get();
  options.max_errors = 0;
  std::jmp_buf escape;
  arena_->escape = &escape;
  arena_->deadline = thread_cpu_time() + cpu_budget;
  output_ = parse_or_escape(&options, html.data(), html.size(), &escape);
  arena_->escape = nullptr;
  if (output_ == nullptr) {
    if (arena_->out_of_memory) throw std::bad_alloc();
    throw InvalidValue("Page markup is too complex to read (parsing needs more than " +
                       std::to_string(cpu_budget.count()) + " ms of CPU time)");
  }
}

HtmlDocument::~HtmlDocument() = default;
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;

std::size_t HtmlDocument::arena_bytes() const { return arena_->total; }

}  // namespace moorlet
