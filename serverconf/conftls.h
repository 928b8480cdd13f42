// What the configuration reader needs of the TLS layer.
#pragma once

// The protocol version code of a name ("TLSv1.2": 771); 0 for an unknown name.
int ssl_version_by_name(const char *name);
