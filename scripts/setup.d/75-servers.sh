# The tests against the print servers a shop runs and scripts/run's reasons: ipptool asks a
# server whether it takes a job without sending one; ss finds a free port; setpriv runs the
# program as a user the password server does not let in; cups brings the network backend that
# the README's guide to a real printer uses.
need_packages cups-ipp-utils iproute2 util-linux cups
