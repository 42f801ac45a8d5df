#include "net/endpoints.h"

#include "base/atomic_file.h"
#include "base/json/json.h"
#include "platform/environment.h"
#include "platform/executable.h"

namespace korvel::net {

namespace {

json::RecordCodec<Endpoints> const& json_codec(json::Tag<Endpoints>)
{
    static json::RecordCodec<Endpoints> const codec {"Endpoints",
        {
            json::field("desktopUpdate", &Endpoints::desktopUpdate),
            json::field("textTranslation", &Endpoints::textTranslation),
            json::field("nexusWeb", &Endpoints::nexusWeb),
            json::field("caFile", &Endpoints::caFile),
        }};
    return codec;
}

}

Result<Endpoints> read_endpoints_file(std::filesystem::path const& file)
{
    auto text = read_file(file);
    if (!text)
        return fail("无法读取服务地址配置 {}：{}", file.string(), text.error());
    auto endpoints = json::read_text(json_codec(json::Tag<Endpoints> {}), *text, json::ByteOrderMarks::Skip);
    if (!endpoints)
        return fail("服务地址配置 {} 无效：{}", file.string(), endpoints.error());
    return endpoints;
}

Result<Endpoints> load_endpoints()
{
    if (auto named = platform::env_var(kEndpointsEnv); named && !named->empty())
        return read_endpoints_file(*named);
    if (auto dir = platform::executable_dir()) {
        std::error_code ec;
        auto packaged = *dir / kPackagedEndpointsFile;
        if (std::filesystem::exists(packaged, ec))
            return read_endpoints_file(packaged);
    }
    return Endpoints {};
}

std::string text_translation_url(Endpoints const& endpoints)
{
    if (endpoints.textTranslation && !endpoints.textTranslation->empty())
        return *endpoints.textTranslation;
    return kDefaultTextTranslationUrl;
}

std::string nexus_web_url(Endpoints const& endpoints)
{
    std::string url = endpoints.nexusWeb && !endpoints.nexusWeb->empty() ? *endpoints.nexusWeb : kDefaultNexusWebUrl;
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

}
