# Sourced by the set-up steps: need_packages PKG... installs the Debian packages that are
# missing (as root through apt-get, waiting while another package tool runs; otherwise it names
# them and fails).
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (install them, or run this as root)" >&2
        return 1
    fi
    if [ -z "${PRINTERTEST_APT_UPDATED:-}" ]; then
        apt-get -o DPkg::Lock::Timeout=900 update -qq
        export PRINTERTEST_APT_UPDATED=1
    fi
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Prints the Debian package with the runtime libraries (sanitizers, libFuzzer) of the clang that
# `clang` runs; clang must be installed. Releases before LLVM 14 keep them in the common package.
clang_runtime_package() {
    local major
    major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
    [ -n "$major" ] || { echo "cannot tell the version of clang from 'clang --version'" >&2; return 1; }
    if [ "$major" -ge 14 ]; then
        echo "libclang-rt-$major-dev"
    else
        echo "libclang-common-$major-dev"
    fi
}
