# Installs what the build and the tests need from Debian's packages, when missing.
# Sourced by ./run.sh, ./test.sh and scripts/fuzz.sh.

# Installs those of the named packages that are not installed yet.
cobalt_install_packages() {
    local missing=""
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        local sudo=""
        if [ "$(id -u)" != "0" ]; then sudo="sudo"; fi
        $sudo apt-get update -qq || return 1
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing || return 1
    fi
}

cobalt_install_deps() {
    cobalt_install_packages cmake ninja-build g++ pkg-config libtinyxml-dev zlib1g-dev libgtest-dev \
        libgmock-dev libbenchmark-dev assimp-utils openssl exfatprogs exfat-fuse
}
