// The entry points of the platform HTTP client (the application delegate's
// HTTP layer): each hands a request for the queued record id to the client,
// which later reports through httpResult on the main thread.
#pragma once

void httpGet(const char* url, int id);
void httpPost(const char* url, const char* body, int id);
// headers: "Name: value" lines joined by CR LF, or null; body may be null;
// a negative bodyLength sends the body up to its terminator.
void httpRequest(const char* url, const char* method, const char* headers, const char* body, int id, int bodyLength);
