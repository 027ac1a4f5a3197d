// tftp/requery.h: after the flash wait, the device's information page
// asked again, until the device answers or the tries run out.
#pragma once

#include "tftp/session_record.h"

// Asks the page of the device the person typed (not whoever fetched the
// image) from the session's local address, through the request runner
// behind the connecting screen: up to 10 attempts, each that fails early
// followed by a pause that spaces the attempts 3 s apart. True, with the
// reply read into the context's device texts, once the device answers;
// false when it never did.
bool requery_device(const TftpSession &session);
