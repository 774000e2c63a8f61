# Installs the Debian packages the project needs when any is missing.
# Sourced by the other scripts.
VX_PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libtiff-dev libcairo2-dev nlohmann-json3-dev libcli11-dev libcpp-httplib-dev
    python3 python3-numpy python3-pytest poppler-utils
)

# The browser test of vxbody serve: headless Chromium driven by a script.
# Continuous integration installs these; ./scripts/test runs the test when
# Chromium is there (and then makes sure the script's packages are too).
VX_BROWSER_PACKAGES=(chromium python3 python3-websocket)

vx_missing_packages() {
    local missing=()
    for p in "${VX_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    echo "${missing[@]}"
}

vx_install_deps() {
    local missing
    missing=$(vx_missing_packages "$@")
    if [ -n "$missing" ]; then
        echo "Installing missing packages: $missing"
        local sudo=""
        if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
    fi
}
