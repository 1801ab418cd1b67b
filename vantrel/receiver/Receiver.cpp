/*
 * Runs a DICOM storage receiver on DCMTK's thread pool. Prepare validates the settings, readies
 * the InstanceFiler, and configures the pool with the AE title, port, timeouts, presentation
 * contexts and optional TLS. Run then blocks in listen until Stop. For each association the pool
 * creates a Worker, which checks the called title, the calling title and the address. It then
 * writes each C-STORE into a fresh incoming file, has the filer file it, and answers. All workers
 * reach the settings and filer through one Shared owned by Receiver::Impl.
 */
#include "vantrel/receiver/Receiver.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scppool.h>
#include <dcmtk/dcmnet/scpthrd.h>
#include <dcmtk/dcmtls/tlslayer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <vector>

#include "vantrel/receiver/DeviceCheck.h"
#include "vantrel/receiver/InstanceFiler.h"
#include "vantrel/receiver/ReceiverLog.h"

namespace vantrel {

namespace {

// The syntaxes the import can file; the uncompressed ones first, as DCMTK prefers them in this
// order when a device offers several for one context.
const char* const kTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
    UID_RLELosslessTransferSyntax,
    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,
    UID_JPEGProcess14TransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,
    UID_JPEGLSLosslessTransferSyntax,
    UID_JPEGLSLossyTransferSyntax,
    UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEG2000TransferSyntax,
};

// Seconds between looks at a stop request while no device connects.
constexpr Uint32 kListenPoll = 1;
// A device silent this long inside an association is let go (so that a stop is not held up).
constexpr Uint32 kDimseTimeout = 60;
constexpr Uint32 kAcseTimeout = 30;
// The pool's thread limit, which caps how many associations are served at once.
constexpr Uint16 kMaxAssociations = 16;

// DCMTK's negotiation takes at most 128 abstract syntaxes: C-ECHO, every image storage class,
// then the other storage classes (reports, documents) as long as there is room.
constexpr std::size_t kMaxContexts = 128;

// Image classes come first, so they win any shortage of room, and duplicates between the two DCMTK
// lists are skipped. The test size + 1 < 128 allows at most 127 classes, so together with the
// verification context there are at most 128.
std::vector<std::string> StorageClasses() {
  std::vector<std::string> classes;
  auto add = [&classes](const char* uid) {
    if (classes.size() + 1 < kMaxContexts &&
        std::find(classes.begin(), classes.end(), uid) == classes.end()) {
      classes.push_back(uid);
    }
  };
  for (int i = 0; i < numberOfDcmImageSOPClassUIDs; ++i) add(dcmImageSOPClassUIDs[i]);
  for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i) add(dcmAllStorageSOPClassUIDs[i]);
  return classes;
}

// Holds references only. Impl owns the referenced objects and destroys the pool before them.
struct Shared {
  const ReceiverSettings& settings;
  InstanceFiler& filer;
};

// One association, on a thread of the pool.
class Worker : public DcmBaseSCPPool::DcmBaseSCPWorker, private DcmThreadSCP {
 public:
  // One Worker is made per pool thread, through Pool::createSCPWorker.
  Worker(DcmBaseSCPPool& pool, Shared& shared) : DcmBaseSCPWorker(pool), m_shared(shared) {}

  // The pool hands its configuration to each worker through this, and it is passed on to the
  // DcmThreadSCP base.
  OFCondition setSharedConfig(const DcmSharedSCPConfig& config) override {
    return DcmThreadSCP::setSharedConfig(config);
  }
  // The pool treats a worker as taken while its base holds an association.
  OFBool busy() override { return DcmThreadSCP::isConnected(); }

 protected:
  // Serves the whole association on this thread.
  OFCondition workerListen(T_ASC_Association* const assoc) override {
    return DcmThreadSCP::run(assoc);
  }

  // The called title must equal the configured one exactly. Any other title is refused and logged.
  OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
    if (calledAE == m_shared.settings.aeTitle.c_str()) return OFTrue;
    ReceiverLog(LogLevel::kWarning, "AEタイトル " + std::string(calledAE.c_str()) +
                                        " 宛ての接続を断りました (" + Peer() + ")");
    return OFFalse;
  }

  // getPeerIP is numeric because Prepare turns host lookup off, which is the form IsAllowedDevice
  // parses.
  OFBool checkCallingAETitleAccepted(const OFString& callingAE) override {
    if (IsAllowedDevice(m_shared.settings.allowed, callingAE.c_str(), getPeerIP().c_str())) {
      return OFTrue;
    }
    ReceiverLog(LogLevel::kWarning, "ALLOWED にない装置からの接続を断りました: " + Peer());
    return OFFalse;
  }

  OFCondition handleIncomingCommand(T_DIMSE_Message* message,
                                    const DcmPresentationContextInfo& info) override {
    // C-ECHO and any other non-store command go to the base handler.
    if (message->CommandField != DIMSE_C_STORE_RQ) {
      return DcmThreadSCP::handleIncomingCommand(message, info);
    }
    T_DIMSE_C_StoreRQ& request = message->msg.CStoreRQ;
    const T_ASC_PresentationContextID context = info.presentationContextID;
    const std::string path = m_shared.filer.NewIncomingFile();
    if (path.empty()) {
      // Nowhere to keep it: taken off the wire and refused, so that the device sends it again.
      DcmDataset* dataset = nullptr;
      const OFCondition received = receiveSTORERequest(request, context, dataset);
      delete dataset;
      if (received.bad()) return received;
      ReceiverLog(LogLevel::kError,
                  "受信フォルダにファイルを作れないため受け取りを断りました (" + Peer() + ")");
      return sendSTOREResponse(context, request, STATUS_STORE_Refused_OutOfResources);
    }
    // The dataset is written straight into the incoming file. On a failed receive, the partial
    // file is removed and the error is returned without an answer.
    const OFCondition received = receiveSTORERequest(request, context, OFString(path.c_str()));
    if (received.bad()) {
      ::unlink(path.c_str());
      return received;
    }
    // Blocks while another worker is filing, because File holds the filer's mutex.
    const Filing filing = m_shared.filer.File(path);
    // A held instance is answered with success because it is kept in the hold folder. Only
    // kRetryLater asks the device to send it again.
    Uint16 status = STATUS_Success;
    switch (filing.status) {
      case FilingStatus::kFiled:
        break;
      case FilingStatus::kHeld:
        ReceiverLog(LogLevel::kWarning,
                    "保留しました: " + filing.heldAs + " (" + filing.reason + ") " + Peer());
        break;
      case FilingStatus::kRetryLater:
        status = STATUS_STORE_Refused_OutOfResources;
        ReceiverLog(LogLevel::kError,
                    "取り込めないため再送を求めました: " + filing.reason + " " + Peer());
        break;
    }
    return sendSTOREResponse(context, request, status);
  }

 private:
  std::string Peer() const {
    return std::string(getPeerAETitle().c_str()) + "@" + getPeerIP().c_str();
  }

  Shared& m_shared;
};

class Pool : public DcmBaseSCPPool {
 public:
  explicit Pool(Shared& shared) : m_shared(shared) {}

 protected:
  // Every worker shares the one Shared.
  DcmBaseSCPWorker* createSCPWorker() override { return new Worker(*this, m_shared); }

 private:
  Shared& m_shared;
};

}  // namespace

// The member order matters. settings is initialised first, so filer can take settings.holdFolder,
// and shared can refer to both. Destruction runs in reverse, so the pool and its workers end
// before tls, filer and settings.
struct Receiver::Impl {
  Impl(ReceiverSettings receiverSettings, ImportSettings import)
      : settings(std::move(receiverSettings)),
        filer(std::move(import), settings.holdFolder),
        shared{settings, filer},
        pool(shared) {}

  ReceiverSettings settings;
  InstanceFiler filer;
  Shared shared;
  // Owns the TLS layer, because the pool's config holds only a raw pointer to it.
  std::unique_ptr<DcmTLSTransportLayer> tls;
  Pool pool;  // after the layer it uses: it ends first
};

Receiver::Receiver(ReceiverSettings settings, ImportSettings import)
    : m_impl(std::make_unique<Impl>(std::move(settings), std::move(import))) {}

Receiver::~Receiver() = default;

bool Receiver::Prepare(std::string& why) {
  const ReceiverSettings& settings = m_impl->settings;
  if (settings.allowed.empty()) {
    why = settings.allowedProblem.empty() ? "[RECEIVER] の ALLOWED がありません。"
                                          : settings.allowedProblem;
    why += " 受け付ける装置を決めるまで受信は始まりません。";
    return false;
  }
  // 0 stands for a PORT that was missing or out of range.
  if (settings.port == 0) {
    why = "[RECEIVER] の PORT は 1 から 65535 までの数にしてください。";
    return false;
  }
  // A DICOM AE title holds at most 16 characters.
  if (settings.aeTitle.size() > 16) {
    why = "[RECEIVER] の AE_TITLE は 16 文字までです。";
    return false;
  }
  if (!m_impl->filer.Prepare(why)) return false;

  DcmSCPConfig& config = m_impl->pool.getConfig();
  config.setAETitle(settings.aeTitle.c_str());
  config.setPort(settings.port);
  // The peer's address as numbers, which the "ALLOWED" hosts are resolved to.
  config.setHostLookupEnabled(OFFalse);
  config.setConnectionBlockingMode(DUL_NOBLOCK);
  // Non-blocking listening with a 1-second timeout lets the pool look at a stop request while no
  // device connects.
  config.setConnectionTimeout(kListenPoll);
  config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
  config.setDIMSETimeout(kDimseTimeout);
  config.setACSETimeout(kAcseTimeout);
  m_impl->pool.setMaxThreads(kMaxAssociations);

  OFList<OFString> syntaxes;
  for (const char* syntax : kTransferSyntaxes) syntaxes.push_back(syntax);
  OFList<OFString> uncompressed;
  // Verification gets only the first three syntaxes, which are the uncompressed ones.
  for (int i = 0; i < 3; ++i) uncompressed.push_back(kTransferSyntaxes[i]);
  OFCondition cond = config.addPresentationContext(UID_VerificationSOPClass, uncompressed);
  for (const std::string& sopClass : StorageClasses()) {
    // Adding stops at the first failure, so cond keeps that error.
    if (cond.good()) cond = config.addPresentationContext(sopClass.c_str(), syntaxes);
  }
  if (cond.bad()) {
    why = std::string("受け付ける DICOM の種類を設定できません: ") + cond.text();
    return false;
  }

  const bool certificate = !settings.tlsCertificate.empty();
  // The certificate and key must both be set or both be empty. A certificate without a key gives
  // true != false, which is an error.
  if (certificate != !settings.tlsKey.empty()) {
    why = "TLS には [RECEIVER] の TLS_CERTIFICATE と TLS_KEY の両方が要ります。";
    return false;
  }
  if (certificate) {
    auto tls = std::make_unique<DcmTLSTransportLayer>(NET_ACCEPTOR, nullptr, OFTrue);
    auto fail = [&why](const std::string& what, const OFCondition& c) {
      why = "TLS を使えません: " + what + ": " + c.text();
      return false;
    };
    OFCondition c = tls->setTLSProfile(TSP_Profile_BCP195);
    if (c.bad()) return fail("profile", c);
    // Activates the suites of the BCP 195 profile set just before.
    c = tls->activateCipherSuites();
    if (c.bad()) return fail("cipher suites", c);
    c = tls->setPrivateKeyFile(settings.tlsKey.c_str(), DCF_Filetype_PEM);
    if (c.bad()) return fail(settings.tlsKey, c);
    c = tls->setCertificateFile(settings.tlsCertificate.c_str(), DCF_Filetype_PEM);
    if (c.bad()) return fail(settings.tlsCertificate, c);
    if (!tls->checkPrivateKeyMatchesCertificate()) {
      why = "TLS を使えません: TLS_KEY が TLS_CERTIFICATE の鍵ではありません。";
      return false;
    }
    if (settings.tlsTrusted.empty()) {
      // Without a trusted list, device certificates are not asked for.
      tls->setCertificateVerification(DCV_ignoreCertificate);
    } else {
      // Devices must then show a certificate signed by one of these.
      const bool folder = ::access((settings.tlsTrusted + "/.").c_str(), F_OK) == 0;
      c = folder ? tls->addTrustedCertificateDir(settings.tlsTrusted.c_str(), DCF_Filetype_PEM)
                 : tls->addTrustedCertificateFile(settings.tlsTrusted.c_str(), DCF_Filetype_PEM);
      if (c.bad()) return fail(settings.tlsTrusted, c);
      tls->setCertificateVerification(DCV_requireCertificate);
    }
    config.setTransportLayer(tls.get());
    // Moved into Impl only after every step succeeded, so a failed setup never leaves a layer in
    // the config.
    m_impl->tls = std::move(tls);
  }
  return true;
}

// Logs the start, then blocks in listen until a stop finishes it. Any error from listen, such as a
// port that cannot be used, returns false with why.
bool Receiver::Run(std::string& why) {
  std::ostringstream started;
  started << "受信を始めました: AEタイトル " << m_impl->settings.aeTitle << " ポート "
          << m_impl->settings.port << (m_impl->tls ? " (TLS)" : "") << " 保留フォルダ "
          << m_impl->filer.HoldFolder();
  ReceiverLog(LogLevel::kInfo, started.str());
  const OFCondition cond = m_impl->pool.listen();
  if (cond.bad()) {
    why = "ポート " + std::to_string(m_impl->settings.port) + " で受信できません: " + cond.text();
    return false;
  }
  ReceiverLog(LogLevel::kInfo, "受信を終えました");
  return true;
}

// Called from the signal-waiting thread. The pool lets running associations end, and then listen
// returns to Run.
void Receiver::Stop() { m_impl->pool.stopAfterCurrentAssociations(); }

}  // namespace vantrel
