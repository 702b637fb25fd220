# The compiler, CMake, GoogleTest and the libraries the program links; ccache, through which
# scripts/test compiles, so that its builds of the same sources share their compiles.
need_packages g++ cmake make libgtest-dev libcups2-dev ccache
