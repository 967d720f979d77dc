// Exhausted memory is reported as "memory allocation of N bytes failed"
// followed by an abort. Linked into the program only, never into the library.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORRIN_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORRIN_ADDRESS_SANITIZER 1
#endif

// The address sanitizer brings its own allocator and reports exhaustion itself.
#ifndef QUORRIN_ADDRESS_SANITIZER

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
    // Built without allocating: the heap is what just ran out.
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    constexpr char prefix[] = "memory allocation of ";
    constexpr char suffix[] = " bytes failed\n";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, first, static_cast<std::size_t>(end - first));
    (void)!::write(STDERR_FILENO, suffix, sizeof suffix - 1);
    // Start-up turns aborts into fatal stops; this one must stay an abort.
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    allocation_failed(size);
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc takes whole multiples of the alignment.
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    if (void* memory = std::aligned_alloc(align, rounded)) {
        return memory;
    }
    allocation_failed(size);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t /*size*/,
                       std::align_val_t /*alignment*/) noexcept {
    std::free(memory);
}

#endif
