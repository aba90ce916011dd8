// The cost of a password try: the spun password hash of package encryption
// (agile: 100,000 SHA-512 spins by default; standard: 50,000 SHA-1 spins)
// and the check of one password against the real agile fixture, which is
// one such derivation. Run pinned to one core: taskset -c 0 bench_crypto_micro.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/CompoundFile.h"
#include "platform/EncryptedPackage.h"
#include "platform/OfficeCrypto.h"
#include "platform/Stream.h"

namespace {

void BM_SpunHash(benchmark::State& state, rc::THashAlgorithm a, uint32_t spins) {
  const std::vector<uint8_t> salt(16, 0x5a);
  for (auto _ : state) {
    rc::TSecretBytes h = rc::SpunPasswordHash(a, salt, u"Roster-2026", spins);
    benchmark::DoNotOptimize(h.data());
  }
}
BENCHMARK_CAPTURE(BM_SpunHash, agile_sha512_100000, rc::THashAlgorithm::Sha512, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpunHash, agile_sha256_100000, rc::THashAlgorithm::Sha256, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpunHash, standard_sha1_50000, rc::THashAlgorithm::Sha1, 50000)->Unit(benchmark::kMillisecond);

// One wrong password against the real fixture (AES-256, SHA-512, 100,000 spins).
void BM_WrongPasswordTry(benchmark::State& state) {
  std::ifstream f(RC_FIXTURE_PASS_PROTECTED, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
  rc::MemoryStream m(std::move(bytes));
  rc::TCompoundFile cf(m);
  rc::TEncryptedPackage pkg(cf);
  for (auto _ : state) benchmark::DoNotOptimize(pkg.CheckPassword(u"wrong"));
}
BENCHMARK(BM_WrongPasswordTry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
