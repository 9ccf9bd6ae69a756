#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

// One request to an S3-compatible server, signed with AWS Signature Version 4 by libcurl. The
// caller supplies the payload hash header (`x-amz-content-sha256`), which the signature covers.
namespace dorvex::storage {

struct SignedRequest {
  std::string method;  // GET, PUT, DELETE
  std::string url;     // scheme, host, path and query, already percent-encoded
  std::string region;
  std::string service = "s3";
  std::string access_key_id;
  std::string secret_access_key;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
};

struct SignedResponse {
  long status = 0;
  std::string body;
};

// Transport failures are errors; any HTTP status is a response.
Result<SignedResponse> SendSigned(const SignedRequest& req);

// Path-style object address: endpoint + "/" + bucket + "/" + key, each key segment
// percent-encoded as S3 canonical URIs require (unreserved characters and "/" kept).
std::string ObjectAddress(std::string_view endpoint, std::string_view bucket, std::string_view key);

// The bucket's lifecycle document with exactly one rule: objects under `prefix` expire `days`
// after creation.
std::string LifecycleXml(std::string_view rule_id, std::string_view prefix, int days);

}  // namespace dorvex::storage
