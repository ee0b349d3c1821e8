// What the configuration layer throws and catches.
//
// It throws nothing of its own: a failed load or save is a return value, logged
// (platform::kEventFailure, platform::kEventWarning) and, for a save, told to the person
// (platform/prompter.h). Memory exceptions from below pass through (platform/errors.h).
//
// It catches:
//   security::CryptoStatus (crypto/errors.h)  config/site_settings_store.cc, decoding a
//       site's stored key and certificate: logged, the site gets no secure listener.
//   CTagError (templates/errors.h)  config::RunCheckTemplate: the check fails.
//   anything  config::ExpandForEffects (the start-up templates): the template affects only
//       its own output.
#pragma once

#include "base/errors.h"
#include "crypto/errors.h"
#include "templates/errors.h"
