#include "ssl/ssl_install.h"

#include "ssl/ssl_layer.h"

namespace security::ssl {

namespace {

core::SecureLayer* CreateSslLayer(CConnectionStream* pOwner) {
    return new CSslLayer(pOwner);  // owned by the stream from here (deleted when secure mode ends)
}

}  // namespace

void InstallSslLayer() {
    core::SetSecureLayerFactory(CreateSslLayer);
}

}  // namespace security::ssl
