# The compiler, CMake, GoogleTest and the libraries the program links.
need_packages g++ cmake make libgtest-dev libcups2-dev
