// Vulkan through SDL's Vulkan surface and Dear ImGui's Vulkan renderer (on a virtual display,
// Mesa's lavapipe runs it on the CPU).
#include <SDL_vulkan.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>
#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include <atomic>
#include <vector>

#include "platform/linux/settings/renderer.hpp"

namespace platform::settings_window {
namespace {

constexpr std::uint32_t min_image_count = 2;

// The renderer's own checks report here; a failure ends the window with an error.
std::atomic<int> g_last_failure{0};

void check_result(VkResult result) {
    if (result < 0) g_last_failure = static_cast<int>(result);
}

std::string vk_error(const char* what, VkResult result) {
    return fmt::format("{} (VkResult {})", what, static_cast<int>(result));
}

class VulkanRenderer final : public Renderer {
  public:
    explicit VulkanRenderer(SDL_Window* window) : window_(window) {}

    ~VulkanRenderer() override {
        if (device_) vkDeviceWaitIdle(device_);
        if (window_data_ready_) ImGui_ImplVulkanH_DestroyWindow(instance_, device_, &wd_, nullptr);
        else if (surface_) vkDestroySurfaceKHR(instance_, surface_, nullptr);
        if (pool_) vkDestroyDescriptorPool(device_, pool_, nullptr);
        if (device_) vkDestroyDevice(device_, nullptr);
        if (instance_) vkDestroyInstance(instance_, nullptr);
        if (window_) SDL_DestroyWindow(window_);
    }

    SDL_Window* window() const override { return window_; }

    core::Result<void, std::string> setup() {
        unsigned count = 0;
        if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr)) {
            return core::fail(sdl_error("Vulkan is not available"));
        }
        std::vector<const char*> extensions(count);
        SDL_Vulkan_GetInstanceExtensions(window_, &count, extensions.data());
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "wrenbell-settings";
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo instance_info{};
        instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instance_info.pApplicationInfo = &app;
        instance_info.enabledExtensionCount = count;
        instance_info.ppEnabledExtensionNames = extensions.data();
        if (auto r = vkCreateInstance(&instance_info, nullptr, &instance_); r != VK_SUCCESS) {
            instance_ = VK_NULL_HANDLE;
            return core::fail(vk_error("could not create a Vulkan instance", r));
        }

        std::uint32_t gpus = 0;
        vkEnumeratePhysicalDevices(instance_, &gpus, nullptr);
        if (gpus == 0) return core::fail(std::string("no Vulkan device found"));
        std::vector<VkPhysicalDevice> devices(gpus);
        vkEnumeratePhysicalDevices(instance_, &gpus, devices.data());
        // A discrete GPU when there is one, else the first device.
        physical_ = devices[0];
        for (auto d : devices) {
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
                physical_ = d;
                break;
            }
        }

        if (!SDL_Vulkan_CreateSurface(window_, instance_, &surface_)) {
            surface_ = VK_NULL_HANDLE;
            return core::fail(sdl_error("could not create a Vulkan surface"));
        }

        std::uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
        std::vector<VkQueueFamilyProperties> queues(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, queues.data());
        for (std::uint32_t i = 0; i < families; ++i) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(physical_, i, surface_, &present);
            if ((queues[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) {
                family_ = i;
                break;
            }
        }
        if (family_ == UINT32_MAX) {
            return core::fail(std::string("no Vulkan queue can draw to the window"));
        }

        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queue_info{};
        queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue_info.queueFamilyIndex = family_;
        queue_info.queueCount = 1;
        queue_info.pQueuePriorities = &priority;
        const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
        VkDeviceCreateInfo device_info{};
        device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue_info;
        device_info.enabledExtensionCount = 1;
        device_info.ppEnabledExtensionNames = device_extensions;
        if (auto r = vkCreateDevice(physical_, &device_info, nullptr, &device_); r != VK_SUCCESS) {
            device_ = VK_NULL_HANDLE;
            return core::fail(vk_error("could not create a Vulkan device", r));
        }
        vkGetDeviceQueue(device_, family_, 0, &queue_);

        VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64}};
        VkDescriptorPoolCreateInfo pool_info{};
        pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        pool_info.maxSets = 64;
        pool_info.poolSizeCount = 1;
        pool_info.pPoolSizes = sizes;
        if (auto r = vkCreateDescriptorPool(device_, &pool_info, nullptr, &pool_); r != VK_SUCCESS) {
            pool_ = VK_NULL_HANDLE;
            return core::fail(vk_error("could not create a Vulkan descriptor pool", r));
        }

        wd_.Surface = surface_;
        const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                    VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_R8G8B8_UNORM};
        wd_.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(
            physical_, surface_, formats, 4, VK_COLORSPACE_SRGB_NONLINEAR_KHR);
        const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
        wd_.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical_, surface_, modes, 1);
        int w = 0;
        int h = 0;
        SDL_Vulkan_GetDrawableSize(window_, &w, &h);
        g_last_failure = 0;
        ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, family_,
                                               nullptr, w, h, min_image_count);
        window_data_ready_ = true;
        if (g_last_failure != 0) {
            return core::fail(vk_error("could not create the Vulkan swap chain",
                                       static_cast<VkResult>(g_last_failure.load())));
        }
        return {};
    }

    core::Result<void, std::string> init_imgui() override {
        if (!ImGui_ImplSDL2_InitForVulkan(window_)) {
            return core::fail(std::string("could not start the Vulkan window input"));
        }
        sdl_ready_ = true;
        ImGui_ImplVulkan_InitInfo info{};
        info.Instance = instance_;
        info.PhysicalDevice = physical_;
        info.Device = device_;
        info.QueueFamily = family_;
        info.Queue = queue_;
        info.DescriptorPool = pool_;
        info.MinImageCount = min_image_count;
        info.ImageCount = wd_.ImageCount;
        info.CheckVkResultFn = check_result;
        if (!ImGui_ImplVulkan_Init(&info, wd_.RenderPass)) {
            return core::fail(std::string("could not start the Vulkan renderer"));
        }
        vulkan_ready_ = true;

        // Upload the font atlas once, through the first frame's command buffer.
        VkCommandPool command_pool = wd_.Frames[wd_.FrameIndex].CommandPool;
        VkCommandBuffer command_buffer = wd_.Frames[wd_.FrameIndex].CommandBuffer;
        vkResetCommandPool(device_, command_pool, 0);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(command_buffer, &begin);
        ImGui_ImplVulkan_CreateFontsTexture(command_buffer);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &command_buffer;
        vkEndCommandBuffer(command_buffer);
        if (auto r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS) {
            return core::fail(vk_error("could not upload the fonts", r));
        }
        vkDeviceWaitIdle(device_);
        ImGui_ImplVulkan_DestroyFontUploadObjects();
        return {};
    }

    void new_frame() override {
        if (rebuild_) {
            int w = 0;
            int h = 0;
            SDL_Vulkan_GetDrawableSize(window_, &w, &h);
            if (w > 0 && h > 0) {
                ImGui_ImplVulkan_SetMinImageCount(min_image_count);
                ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_,
                                                       family_, nullptr, w, h, min_image_count);
                wd_.FrameIndex = 0;
                rebuild_ = false;
            }
        }
        ImGui_ImplVulkan_NewFrame();
        ImGui_ImplSDL2_NewFrame();
    }

    core::Result<void, std::string> present(ImDrawData* data, const float clear[4]) override {
        if (data->DisplaySize.x <= 0.0f || data->DisplaySize.y <= 0.0f || rebuild_) return {};
        VkSemaphore acquired = wd_.FrameSemaphores[wd_.SemaphoreIndex].ImageAcquiredSemaphore;
        VkSemaphore complete = wd_.FrameSemaphores[wd_.SemaphoreIndex].RenderCompleteSemaphore;
        VkResult r = vkAcquireNextImageKHR(device_, wd_.Swapchain, UINT64_MAX, acquired,
                                           VK_NULL_HANDLE, &wd_.FrameIndex);
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
            rebuild_ = true;
            return {};
        }
        if (r != VK_SUCCESS) return core::fail(vk_error("Vulkan could not draw", r));

        ImGui_ImplVulkanH_Frame* fd = &wd_.Frames[wd_.FrameIndex];
        vkWaitForFences(device_, 1, &fd->Fence, VK_TRUE, UINT64_MAX);
        vkResetFences(device_, 1, &fd->Fence);
        vkResetCommandPool(device_, fd->CommandPool, 0);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(fd->CommandBuffer, &begin);
        for (int i = 0; i < 4; ++i) wd_.ClearValue.color.float32[i] = clear[i];
        VkRenderPassBeginInfo pass{};
        pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        pass.renderPass = wd_.RenderPass;
        pass.framebuffer = fd->Framebuffer;
        pass.renderArea.extent.width = static_cast<std::uint32_t>(wd_.Width);
        pass.renderArea.extent.height = static_cast<std::uint32_t>(wd_.Height);
        pass.clearValueCount = 1;
        pass.pClearValues = &wd_.ClearValue;
        vkCmdBeginRenderPass(fd->CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
        ImGui_ImplVulkan_RenderDrawData(data, fd->CommandBuffer);
        vkCmdEndRenderPass(fd->CommandBuffer);
        vkEndCommandBuffer(fd->CommandBuffer);
        VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &acquired;
        submit.pWaitDstStageMask = &stage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &fd->CommandBuffer;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &complete;
        if (r = vkQueueSubmit(queue_, 1, &submit, fd->Fence); r != VK_SUCCESS) {
            return core::fail(vk_error("Vulkan could not draw", r));
        }

        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &complete;
        info.swapchainCount = 1;
        info.pSwapchains = &wd_.Swapchain;
        info.pImageIndices = &wd_.FrameIndex;
        r = vkQueuePresentKHR(queue_, &info);
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
            rebuild_ = true;
            return {};
        }
        if (r != VK_SUCCESS) return core::fail(vk_error("Vulkan could not show the frame", r));
        wd_.SemaphoreIndex = (wd_.SemaphoreIndex + 1) % wd_.ImageCount;
        if (g_last_failure != 0) {
            return core::fail(vk_error("Vulkan failed", static_cast<VkResult>(g_last_failure.load())));
        }
        return {};
    }

    void* create_texture(const std::uint8_t*, int, int) override { return nullptr; }
    void destroy_texture(void*) override {}

    void shutdown_imgui() override {
        if (device_) vkDeviceWaitIdle(device_);
        if (vulkan_ready_) ImGui_ImplVulkan_Shutdown();
        if (sdl_ready_) ImGui_ImplSDL2_Shutdown();
        vulkan_ready_ = sdl_ready_ = false;
    }

  private:
    SDL_Window* window_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t family_ = UINT32_MAX;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    ImGui_ImplVulkanH_Window wd_{};
    bool window_data_ready_ = false;
    bool rebuild_ = false;
    bool sdl_ready_ = false;
    bool vulkan_ready_ = false;
};

}  // namespace

core::Result<std::unique_ptr<Renderer>, std::string> make_vulkan(const SettingsWindowSpec& spec,
                                                                 Uint32 flags) {
    SDL_Window* window =
        SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         spec.width, spec.height, flags | SDL_WINDOW_VULKAN);
    if (!window) return core::fail(sdl_error("could not create the Vulkan window"));
    auto renderer = std::make_unique<VulkanRenderer>(window);
    if (auto ready = renderer->setup(); !ready) return core::fail(ready.error());
    return std::unique_ptr<Renderer>(std::move(renderer));
}

}  // namespace platform::settings_window
