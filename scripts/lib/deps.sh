# shellcheck shell=bash
# The Debian packages the project needs to build, test and run, and the npm
# packages of the browser tests. Sourced by the scripts in scripts/; the lists
# live here and in tests/browser/package-lock.json only.

# What building and running the program needs: its compiler and libraries,
# the tools it runs, and a Chromium-family browser for its window with a
# colour emoji font for the page's folder symbols.
ORL_RUN_PACKAGES=(
  build-essential cmake ninja-build g++
  libboost1.81-dev nlohmann-json3-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
  ca-certificates
  yt-dlp ffmpeg
  chromium fonts-noto-color-emoji
)

# What the tests, the Windows build and the benchmarks need on top.
ORL_TEST_PACKAGES=(
  clang-format clang-tidy
  libgtest-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  curl python3 unzip openssl desktop-file-utils libglib2.0-bin gnupg gpgv
  nodejs npm
)

# What scripts/fuzz needs besides: clang with libFuzzer and libc++.
ORL_FUZZ_PACKAGES=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)

# Packages whose command may come from elsewhere: a Node.js build from
# outside Debian carries its own npm and conflicts with Debian's package.
declare -A ORL_PACKAGE_COMMANDS=([npm]=npm)

# Installs the packages that are not installed yet: those of ORL_RUN_PACKAGES
# with "run", and of both lists otherwise. The package lists are refreshed
# once, and only when something has to be installed.
orl_install_deps() {
  local wanted=("${ORL_RUN_PACKAGES[@]}")
  [[ "${1:-all}" == run ]] || wanted+=("${ORL_TEST_PACKAGES[@]}")
  orl_install_packages "${wanted[@]}"
}

# Installs those of the named packages that are not installed yet.
orl_install_packages() {
  local missing=() pkg status
  for pkg in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == installed ]] && continue
    [[ -n "${ORL_PACKAGE_COMMANDS[$pkg]:-}" ]] && command -v "${ORL_PACKAGE_COMMANDS[$pkg]}" >/dev/null &&
      continue
    missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0

  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || {
      echo "missing packages (${missing[*]}) and no sudo to install them" >&2
      return 1
    }
    sudo=(sudo)
  fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q "${missing[@]}"
}

# Number of parallel build jobs: the processor count, or ORL_JOBS when set.
orl_build_jobs() {
  echo "${ORL_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}

# Installs the npm packages of tests/browser (playwright-core, which drives
# Debian's Chromium, and axe-core, the accessibility rules) when they are missing or differ from the lock file. A
# copy of the installed lock file marks node_modules as current.
orl_install_browser_packages() {
  local folder="$1/tests/browser"
  local installed="$folder/node_modules/.orl-installed-lock.json"
  cmp -s "$folder/package-lock.json" "$installed" && return 0
  echo "installing the npm packages of tests/browser"
  (cd "$folder" && npm ci --no-audit --no-fund --ignore-scripts) &&
    cp "$folder/package-lock.json" "$installed"
}
