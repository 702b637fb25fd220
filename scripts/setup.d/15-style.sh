# The style checks of scripts/stages.d/20-style.sh: clang-format and clang-tidy.
need_packages clang-format clang-tidy
