// HTTP requests of scripts: the records of http_get, http_post_string,
// http_get_file and http_request, and the callbacks that turn a finished
// request into its asynchronous event's map (other event 62).
#pragma once

class HTTP_REQ_CONTEXT;

// Whether url begins "http://" or "https://" (letter case counts).
bool Http_IsRequestURL(const char* url);

// The bytes a finished request received: never more than its block holds.
int Http_BodyLength(const HTTP_REQ_CONTEXT* context);
// The map of the image event (other event 60) of an asset added from a URL:
// {"filename": the URL, "id": the asset's index, "http_status", "status": 0
// when the image's data arrived, else -1}.
int Http_ImageLoadedMap(const HTTP_REQ_CONTEXT* context, int index, bool arrived);

// Each gives the request's id, or -1 (nothing queued) for a URL that is not
// http or https.
int Http_Get(const char* url);
int Http_PostString(const char* url, const char* body);
// The body goes to name in the save area; a name the save area refuses
// completes at once with "status" -1, writing nothing.
int Http_GetFile(const char* url, const char* name);
// headerMap: a ds_map whose entries become the request's headers. bodyText,
// when not null, is the body; else bodyBuffer names a buffer whose used bytes
// are the body, or, when it holds none, that receives the response. -1 too
// when a header name or value holds CR or LF.
int Http_Request(const char* url, const char* method, int headerMap, const char* bodyText, int bodyBuffer);

// {"id", "url", "result": the body as text, "http_status", "response_headers", "status"}.
int HttpRequestCallback(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
// {"id", "url", "result": the path written, "http_status", "response_headers", "status"}.
int HttpGetFileCallback(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
// The body copied into the buffer at its position: {"id", "url", "result":
// the end offset, "http_status", "response_headers", "contentLength",
// "sizeDownloaded", "status"}.
int HttpBufferRequestCallback(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
