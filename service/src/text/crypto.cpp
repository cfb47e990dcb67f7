/*
 * Draws random bytes from the kernel and turns them into lowercase hex or decimal digits, and
 * hashes text with SHA-256 into hex or Base64. fillRandom repeats getrandom until the buffer is
 * full, and toHex writes two digits per byte, high nibble first.
 */
#include "text/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace corvina {

namespace {

void fillRandom(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked, so the loop carries on from where it stopped
    // and retries a call that a signal interrupted.
    ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read random bytes");
    }
    done += static_cast<size_t>(got);
  }
}

std::string toHex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  fillRandom(buffer.data(), bytes);
  return toHex(buffer.data(), bytes);
}

std::string randomDigits(size_t digits) {
  std::string out;
  while (out.size() < digits) {
    unsigned char byte = 0;
    fillRandom(&byte, 1);
    // 250 is the largest multiple of 10 not above 256, so bytes 0 to 249 map to each digit exactly
    // 25 times.
    if (byte >= 250) continue;  // rejection keeps the digits uniform
    out.push_back(static_cast<char>('0' + byte % 10));
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return toHex(digest, sizeof digest);
}

std::string sha256Base64(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // Base64 needs four characters per three input bytes, rounded up. The 32 digest bytes give 44
  // characters, plus one for the terminator that EVP_EncodeBlock writes.
  unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length));
}

}  // namespace corvina
