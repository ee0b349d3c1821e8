// core::SecureLayer: what the connection stream needs of the secure-connection layer.
//
// The SSL layer lives above the server core, so the stream reaches it through this interface
// and a factory that the layer installs when the program starts (SetSecureLayerFactory). The
// layer seals the bytes collected in the stream's current write buffer into a record where they
// lie (WriteRecord: header and MAC go in the buffer's room in front of the data, see
// CConnectionStream::SSL_RECORD_ROOM) and sends it with FlushWriteBuffer, and opens incoming
// records into the stream's secure read source (ReadRecord, which reads with
// CConnectionStream::ReadRaw). Failures are thrown as int codes.
//
// While no factory is installed a stream switched to secure mode has no layer: its handshake
// fails, so a secure listener's connections are closed and logged and never served in clear.
//
// A layer belongs to one stream and one connection; the factory pointer is set once.
#pragma once

#include "base/byte_string.h"

class CConnectionStream;

namespace core {

class SecureLayer {
  public:
    SecureLayer() = default;
    virtual ~SecureLayer();
    SecureLayer(const SecureLayer&) = delete;
    SecureLayer& operator=(const SecureLayer&) = delete;

    virtual void SetCertificate(const CByteString& certificate) = 0;
    virtual void SetPrivateKey(const CByteString& key) = 0;
    // Runs the server handshake on the owner stream; returns when records can flow.
    virtual void ServerHandshake() = 0;
    // Reads and opens one record into the owner's secure read source: its data bytes (0 for
    // an empty record), -1 when no record header came (the end of the stream).
    virtual int ReadRecord() = 0;
    // Seals the data of the owner's write target (its current write buffer) into one record in
    // place and sends it: the record's bytes, or -1. bMore: another record follows at once, so
    // the socket may hold this one back to send both in one segment.
    virtual int WriteRecord(BOOL bMore) = 0;
};

typedef SecureLayer* (*SecureLayerFactory)(CConnectionStream* pOwner);

// Installs the layer's factory (NULL: none); returns the previous one.
SecureLayerFactory SetSecureLayerFactory(SecureLayerFactory pfnFactory);
SecureLayerFactory GetSecureLayerFactory();

}  // namespace core
