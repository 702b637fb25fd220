# The terminal tests of the console run the program in tmux.
need_packages tmux
