# The release artefacts (scripts/release) and their checks: the Debian package is built with
# debhelper and dpkg-buildpackage and checked with lintian, its manual pages with man; the
# Windows program is cross-built and zipped.
need_packages debhelper dpkg-dev lintian man-db g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 \
    zip unzip
