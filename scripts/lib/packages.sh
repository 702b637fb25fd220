# Sourced by the set-up steps: need_packages PKG... installs the Debian packages that are
# missing (as root through apt-get, waiting while another package tool runs; otherwise it names
# them and fails). A package is missing only when it is not installed (never installed, or
# removed with its configuration kept); one that another package tool is installing or
# configuring just now (unpacked, half-installed, half-configured) is waited for, and if it
# stays so, reported as such with the way to finish it, never installed again.

packages_settle_timeout=${PRINTERTEST_PACKAGES_SETTLE:-120}   # seconds to wait for such a package

# Prints the dpkg state of a package: installed, not-installed, config-files, unpacked,
# half-installed, half-configured, triggers-awaited or triggers-pending.
package_state() {
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || state=not-installed
    echo "${state:-not-installed}"
}

need_packages() {
    local missing=() unsettled=() p state deadline=$((SECONDS + packages_settle_timeout))
    for p in "$@"; do
        while :; do
            state=$(package_state "$p")
            case $state in
                installed | triggers-awaited | triggers-pending) break ;;
                not-installed | config-files) missing+=("$p"); break ;;
            esac
            if [ $SECONDS -ge $deadline ]; then
                unsettled+=("$p ($state)")
                break
            fi
            sleep 1
        done
    done
    if [ ${#unsettled[@]} -gt 0 ]; then
        local admin=
        [ "$(id -u)" -eq 0 ] || admin="sudo "
        {
            echo "packages: not finished installing, after ${packages_settle_timeout} s:"
            printf '    %s\n' "${unsettled[@]}"
            echo "packages: finish them with: ${admin}dpkg --configure -a"
        } >&2
        return 1
    fi
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "packages: missing: ${missing[*]}" | fold -s -w 76 | sed '2,$s/^/    /' >&2
        echo "packages: install them (the administrator's step), or run this as root:" >&2
        echo "    sudo apt-get install ${missing[*]}" | fold -s -w 76 | sed '2,$s/^/        /' >&2
        return 1
    fi
    if [ -z "${PRINTERTEST_APT_UPDATED:-}" ]; then
        apt-get -o DPkg::Lock::Timeout=900 update -qq
        export PRINTERTEST_APT_UPDATED=1
    fi
    echo "packages: installing: ${missing[*]}" | fold -s -w 76 | sed '2,$s/^/    /'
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
