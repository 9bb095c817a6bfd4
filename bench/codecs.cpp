// AES-128 block encryption and MD5 throughput of our codecs beside OpenSSL's in the same
// run. Bytes per second are reported by each benchmark; compare the pairs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "md5.h"
#include "rijndael.h"

namespace {

// Times AES-128 block encryption and MD5 over one repeatable 64 KiB buffer, first with the
// project's own class and then with OpenSSL's EVP calls on identical bytes. Key setup, buffer
// filling and output allocation stay outside the timed loops. Each benchmark reports iterations
// times the buffer size, so the two rates of a pair compare directly.
constexpr size_t kBufferBytes = 64 * 1024;
const unsigned char kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<unsigned char> Buffer() {
  std::vector<unsigned char> data(kBufferBytes);
  // 31 is odd, so the bytes (7, 38, 69, ...) run through all 256 values before repeating, the same
  // in every run.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
  return data;
}

void BM_Aes128Block_Ours(benchmark::State& state) {
  CKTCode code;
  code.MakeKey(kKey, nullptr, 16, 16);
  auto in = Buffer();
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    // One pass makes 65,536 / 16 = 4,096 calls. The buffer size must stay a multiple of 16, or the
    // last call would reach past both vectors.
    for (size_t offset = 0; offset < in.size(); offset += 16) {
      code.EncryptBlock(in.data() + offset, out.data() + offset);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Aes128Block_OpenSSL(benchmark::State& state) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
  // The input is whole blocks, so there is nothing to pad and no final call is needed.
  EVP_CIPHER_CTX_set_padding(context, 0);
  auto in = Buffer();
  std::vector<unsigned char> out(in.size() + 16);
  for (auto _ : state) {
    int written = 0;
    EVP_EncryptUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Md5_Ours(benchmark::State& state) {
  auto in = Buffer();
  for (auto _ : state) {
    // A new object per pass lets each digest cover this buffer alone; its construction is timed
    // too.
    CMD5 md5;
    md5.Update(in.data(), in.size());
    md5.Final();
    benchmark::DoNotOptimize(md5.GetDigest());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Md5_OpenSSL(benchmark::State& state) {
  auto in = Buffer();
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int length = 0;
    EVP_Digest(in.data(), in.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

}  // namespace

BENCHMARK(BM_Aes128Block_Ours);
BENCHMARK(BM_Aes128Block_OpenSSL);
BENCHMARK(BM_Md5_Ours);
BENCHMARK(BM_Md5_OpenSSL);
