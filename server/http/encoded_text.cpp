/*
 * Serves one reply text and compresses it lazily, once for each coding. answer picks a coding from
 * the request and asks in for that form, which makes it on first use. The ETag, Content-Encoding
 * and body then follow whichever form is actually sent.
 */
#include "server/http/encoded_text.h"

#include <utility>

#include "server/http/entity_tag.h"

namespace pk10 {

EncodedText::EncodedText(std::string text) : text_(std::move(text)) {}

const std::string* EncodedText::in(ContentCoding coding) const {
    if (coding == ContentCoding::Identity || !compressible()) {
        return nullptr;
    }
    // Index 0 is br and 1 is gzip. call_once compresses each form once even when threads race, and
    // a failed or no-smaller result is remembered too, so it is never retried.
    Form& form = forms_[coding == ContentCoding::Brotli ? 0 : 1];
    std::call_once(form.made, [&] {
        std::optional<std::string> bytes = compressText(text_, coding);
        if (bytes && bytes->size() < text_.size()) {
            form.bytes = std::move(bytes);
        }
    });
    return form.bytes ? &*form.bytes : nullptr;
}

void EncodedText::answer(const HttpRequest& request, std::string_view etag,
                         HttpReply& reply) const {
    const ContentCoding coding =
        compressible() ? preferredCoding(request.acceptEncoding) : ContentCoding::Identity;
    const std::string* coded = in(coding);
    if (compressible()) {
        reply.vary = "Accept-Encoding";
    }
    // When no coded form exists, the plain tag and the plain text are sent together, so the tag
    // always matches the body.
    reply.etag = codedEtag(etag, coded ? coding : ContentCoding::Identity);
    if (ifNoneMatchHolds(request.ifNoneMatch, reply.etag)) {
        reply.status = 304;
        reply.body.clear();
        reply.contentType.clear();
        reply.contentEncoding.clear();
        return;
    }
    reply.body = coded ? *coded : text_;
    reply.contentEncoding = coded ? codingName(coding) : std::string_view();
}

}  // namespace pk10
