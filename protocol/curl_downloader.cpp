/*
 * Runs one download as a CurlTransfer with the downloader's limits, pump and trust, failing on
 * HTTP error statuses and reporting progress.
 */
#include "protocol/curl_downloader.h"

namespace pk10 {

TransferResult CurlDownloader::download(const std::string& url,
                                        const CurlTransfer::Progress& progress) {
    CurlTransfer transfer(url, limits_, pump_, trust_);
    transfer.failOnHttpError();
    transfer.onProgress(progress);
    return transfer.run();
}

}  // namespace pk10
