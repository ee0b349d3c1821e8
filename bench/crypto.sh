#!/usr/bin/env bash
# The toolkit's algorithms against libcrypto in one process, same run, same inputs: MD5, RC4 and
# DES-CBC throughput on 16 KB buffers, RSA-1024 private-key operations per second on one key
# (ours blinded and checked, libcrypto's raw without padding), mean 1024-bit key-generation time
# over 30 keys (e = 65537). Prints each pair, the ratio and the target ratio.
#
#   bench/crypto.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: REPETITIONS (default 3; the table shows the medians).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-bench}
repetitions=${REPETITIONS:-3}

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
    -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=ON >/dev/null
cmake --build "$build" --target crypto_bench >/dev/null

json=$(mktemp /tmp/portolan-crypto-bench-XXXXXX.json)
trap 'rm -f "$json"' EXIT
"$build/bench/crypto_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$json" 2>/dev/null

python3 - "$json" <<'PY'
import json, sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        runs[b["run_name"].split("/")[0]] = b

def rate(name):
    b = runs[name]
    if "bytes_per_second" in b:
        return b["bytes_per_second"] / 1e6
    return b["items_per_second"]

def millis(name):
    b = runs[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

rows = [
    ("MD5, MB/s", rate("BM_Md5_Ours"), rate("BM_Md5_Libcrypto"), True, ">= 0.8"),
    ("RC4, MB/s", rate("BM_Rc4_Ours"), rate("BM_Rc4_Libcrypto"), True, ">= 0.6"),
    ("DES-CBC, MB/s", rate("BM_DesCbc_Ours"), rate("BM_DesCbc_Libcrypto"), True, ">= 0.6"),
    ("RSA-1024 private, ops/s", rate("BM_Rsa1024Private_Ours"),
     rate("BM_Rsa1024Private_Libcrypto"), True, ">= 0.5"),
    ("RSA-1024 key generation, ms", millis("BM_RsaKeyGen1024_Ours"),
     millis("BM_RsaKeyGen1024_Libcrypto"), False, "<= 5"),
]
print("| measure | toolkit | libcrypto | ratio | target |")
print("|---|---:|---:|---:|---|")
for label, ours, theirs, higher, target in rows:
    ratio = ours / theirs
    print(f"| {label} | {ours:,.1f} | {theirs:,.1f} | {ratio:.2f} | {target} |")
print("\nratio = toolkit / libcrypto (for key generation: time, lower is better)")
PY
