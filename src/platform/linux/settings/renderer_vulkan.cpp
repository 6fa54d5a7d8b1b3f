// Vulkan through SDL's Vulkan surface and Dear ImGui's Vulkan renderer (on a virtual display,
// Mesa's lavapipe runs it on the CPU).
#include <SDL_vulkan.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>
#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/settings/renderer.hpp"

namespace platform::settings_window {
namespace {

// Two images at least in the swap chain; the same count goes to the swap-chain helper, to Dear
// ImGui's init and to each rebuild, so all of them agree.
constexpr std::uint32_t min_image_count = 2;

// The renderer's own checks report here; a failure ends the window with an error.
std::atomic<int> g_last_failure{0};

// Dear ImGui's Vulkan back-end calls this with the results of its own calls. Only negative
// results, the error codes, are kept; positive ones such as VK_SUBOPTIMAL_KHR are not failures. A
// later error overwrites an earlier one.
void check_result(VkResult result) {
    if (result < 0) g_last_failure = static_cast<int>(result);
}

// For example, a failed device creation with VK_ERROR_INITIALIZATION_FAILED reads "could not
// create a Vulkan device (VkResult -3)".
std::string vk_error(const char* what, VkResult result) {
    return fmt::format("{} (VkResult {})", what, static_cast<int>(result));
}

// A picture for the painter: Dear ImGui's Vulkan renderer of this version draws everything with
// its font's descriptor set, so a draw command with one of these is preceded by a callback that
// binds the picture's set and followed by a reset to the font's.
struct VulkanTexture {
    // Each handle stays VK_NULL_HANDLE until its step in upload succeeds, which lets free_texture
    // release a picture that was only partly built.
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// What the bind callback needs while a frame is recorded (window thread only).
VkCommandBuffer g_recording = VK_NULL_HANDLE;
// Set by present just before Dear ImGui records the frame, and g_recording is cleared right after,
// so bind_texture only works while ImGui_ImplVulkan_RenderDrawData runs.
VkPipelineLayout g_texture_layout = VK_NULL_HANDLE;

// Runs inside Dear ImGui's recording, in place of a zero-element draw command that bind_pictures
// inserted. It binds the picture's set as set 0 with the pictures' pipeline layout; the draws that
// follow then sample the picture until the inserted reset restores the font's set.
void bind_texture(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* texture = static_cast<const VulkanTexture*>(cmd->UserCallbackData);
    vkCmdBindDescriptorSets(g_recording, VK_PIPELINE_BIND_POINT_GRAPHICS, g_texture_layout, 0, 1,
                            &texture->set, 0, nullptr);
}

// make_vulkan creates it with only the window. setup must succeed before anything else, then
// init_imgui runs; after that, new_frame and present alternate each frame.
class VulkanRenderer final : public Renderer {
  public:
    explicit VulkanRenderer(SDL_Window* window) : window_(window) {}

    // Waits for the GPU to finish, then releases in reverse order of creation: pictures, their
    // layouts and sampler, the upload pool, swap chain or surface, descriptor pool, device,
    // instance and window. Every handle is checked, so a setup that stopped partway can be torn
    // down.
    ~VulkanRenderer() override {
        if (device_) vkDeviceWaitIdle(device_);
        for (auto* t : textures_) free_texture(t);
        if (texture_layout_) vkDestroyPipelineLayout(device_, texture_layout_, nullptr);
        if (set_layout_) vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
        if (sampler_) vkDestroySampler(device_, sampler_, nullptr);
        if (upload_pool_) vkDestroyCommandPool(device_, upload_pool_, nullptr);
        // ImGui_ImplVulkanH_DestroyWindow also destroys the surface stored in wd_, so the surface
        // is destroyed on its own only when the window data was never built.
        if (window_data_ready_) ImGui_ImplVulkanH_DestroyWindow(instance_, device_, &wd_, nullptr);
        else if (surface_) vkDestroySurfaceKHR(instance_, surface_, nullptr);
        if (pool_) vkDestroyDescriptorPool(device_, pool_, nullptr);
        if (device_) vkDestroyDevice(device_, nullptr);
        if (instance_) vkDestroyInstance(instance_, nullptr);
        if (window_) SDL_DestroyWindow(window_);
    }

    SDL_Window* window() const override { return window_; }

    // Builds, in order: an instance with the extensions SDL needs, a physical device, the surface,
    // a queue family, the device and queue, a descriptor pool and the swap chain. On failure it
    // returns at once and leaves what exists for the destructor.
    core::Result<void, std::string> setup() {
        unsigned count = 0;
        // The first call only counts the extensions; the second fills the vector sized from that
        // count.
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
        // The handle is reset on failure so the destructor does not destroy an instance that was
        // never created.
        if (auto r = vkCreateInstance(&instance_info, nullptr, &instance_); r != VK_SUCCESS) {
            instance_ = VK_NULL_HANDLE;
            return core::fail(vk_error("could not create a Vulkan instance", r));
        }

        std::uint32_t gpus = 0;
        vkEnumeratePhysicalDevices(instance_, &gpus, nullptr);
        // With zero devices there is nothing to draw with; the instance stays for the destructor
        // to release.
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

        // On failure surface_ is cleared, so the destructor does not try to destroy it.
        if (!SDL_Vulkan_CreateSurface(window_, instance_, &surface_)) {
            surface_ = VK_NULL_HANDLE;
            return core::fail(sdl_error("could not create a Vulkan surface"));
        }

        std::uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
        std::vector<VkQueueFamilyProperties> queues(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, queues.data());
        // Takes the first family that can both draw and present to this surface. family_ starts at
        // UINT32_MAX, the value meaning none was found.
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
        // The swap-chain extension is the one device extension needed to present images to the
        // window.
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

        // The one pool holds Dear ImGui's font set and every picture's set, up to 64 combined
        // image samplers. The free flag lets free_texture return a single picture's set to it.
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
        // The formats are tried in this order, each with the sRGB non-linear colour space.
        const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                    VK_FORMAT_B8G8R8_UNORM, VK_FORMAT_R8G8B8_UNORM};
        wd_.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(
            physical_, surface_, formats, 4, VK_COLORSPACE_SRGB_NONLINEAR_KHR);
        // FIFO is the only mode asked for; Vulkan requires every device to support it, and it
        // waits for the display's refresh.
        const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
        wd_.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical_, surface_, modes, 1);
        int w = 0;
        int h = 0;
        SDL_Vulkan_GetDrawableSize(window_, &w, &h);
        // Cleared first so that a failure left from before is not reported as this swap chain's.
        g_last_failure = 0;
        ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, family_,
                                               nullptr, w, h, min_image_count);
        // Set before the failure check, so that even a swap chain that failed partway is released
        // through ImGui_ImplVulkanH_DestroyWindow.
        window_data_ready_ = true;
        if (g_last_failure != 0) {
            return core::fail(vk_error("could not create the Vulkan swap chain",
                                       static_cast<VkResult>(g_last_failure.load())));
        }
        return {};
    }

    // Runs after setup, which provides the device, queue, pool and the swap chain's render pass
    // and image count passed below.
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
        // The back-end's own Vulkan results go through check_result into g_last_failure, which
        // present reports.
        info.CheckVkResultFn = check_result;
        if (!ImGui_ImplVulkan_Init(&info, wd_.RenderPass)) {
            return core::fail(std::string("could not start the Vulkan renderer"));
        }
        vulkan_ready_ = true;

        // Upload the font atlas once, through the first frame's command buffer.
        VkCommandPool command_pool = wd_.Frames[wd_.FrameIndex].CommandPool;
        VkCommandBuffer command_buffer = wd_.Frames[wd_.FrameIndex].CommandBuffer;
        // Resetting the first frame's pool lets its command buffer be borrowed once for the font
        // upload before any frame uses it.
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
        // The whole device is waited on afterwards because the upload objects may be destroyed
        // only once the GPU has finished the copy.
        if (auto r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS) {
            return core::fail(vk_error("could not upload the fonts", r));
        }
        vkDeviceWaitIdle(device_);
        ImGui_ImplVulkan_DestroyFontUploadObjects();
        return {};
    }

    // present sets rebuild_ when the swap chain no longer fits. The rebuild waits while the
    // drawable has no area, e.g. a minimised window reporting 0 x 0; after it, FrameIndex restarts
    // at 0 for the new chain.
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
        // A window with no area, or a swap chain waiting for a rebuild, gets no frame: no image is
        // acquired and nothing is drawn.
        if (data->DisplaySize.x <= 0.0f || data->DisplaySize.y <= 0.0f || rebuild_) return {};
        // The semaphore pair is chosen by SemaphoreIndex, which rotates on its own; the acquired
        // image index written into FrameIndex picks the frame's buffers.
        VkSemaphore acquired = wd_.FrameSemaphores[wd_.SemaphoreIndex].ImageAcquiredSemaphore;
        VkSemaphore complete = wd_.FrameSemaphores[wd_.SemaphoreIndex].RenderCompleteSemaphore;
        VkResult r = vkAcquireNextImageKHR(device_, wd_.Swapchain, UINT64_MAX, acquired,
                                           VK_NULL_HANDLE, &wd_.FrameIndex);
        // Suboptimal is handled like out of date: this frame is dropped and new_frame rebuilds the
        // swap chain before the next one.
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
            rebuild_ = true;
            return {};
        }
        if (r != VK_SUCCESS) return core::fail(vk_error("Vulkan could not draw", r));

        ImGui_ImplVulkanH_Frame* fd = &wd_.Frames[wd_.FrameIndex];
        // The fence signals when the last submission using this frame's command buffer has
        // finished, so only then may its pool be reset.
        vkWaitForFences(device_, 1, &fd->Fence, VK_TRUE, UINT64_MAX);
        vkResetFences(device_, 1, &fd->Fence);
        vkResetCommandPool(device_, fd->CommandPool, 0);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(fd->CommandBuffer, &begin);
        // The render pass clears to this colour as it begins, so no separate clear command is
        // needed.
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
        // The bind and reset callbacks go into the draw lists before they are recorded, and the
        // globals the bind callback reads are valid only during the recording.
        bind_pictures(data);
        g_recording = fd->CommandBuffer;
        g_texture_layout = texture_layout_;
        ImGui_ImplVulkan_RenderDrawData(data, fd->CommandBuffer);
        g_recording = VK_NULL_HANDLE;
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
        // The submission waits for the image to be acquired before writing colour, signals
        // `complete` for the present, and signals the frame's fence for the next use of these
        // buffers.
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
        // Moves to the next semaphore pair, e.g. with three images: 0, 1, 2, then 0 again.
        wd_.SemaphoreIndex = (wd_.SemaphoreIndex + 1) % wd_.ImageCount;
        // A failure the back-end reported during the frame ends it with an error. g_last_failure
        // is not cleared here, so once set, every later present also reports it.
        if (g_last_failure != 0) {
            return core::fail(vk_error("Vulkan failed", static_cast<VkResult>(g_last_failure.load())));
        }
        return {};
    }

    // The shared sampler and layouts are made on the first call. The returned pointer is the
    // texture id the painter hands to Dear ImGui, and textures_ is how bind_pictures recognises
    // it.
    void* create_texture(const std::uint8_t* rgba, int width, int height) override {
        if (!texture_objects()) return nullptr;
        auto* t = new VulkanTexture;
        if (!upload(*t, rgba, width, height)) {
            free_texture(t);
            return nullptr;
        }
        textures_.push_back(t);
        return t;
    }

    void destroy_texture(void* texture) override {
        auto* t = static_cast<VulkanTexture*>(texture);
        const auto it = std::find(textures_.begin(), textures_.end(), t);
        // A pointer that is not in textures_, such as null or one already destroyed, is ignored.
        if (it == textures_.end()) return;
        textures_.erase(it);
        // Frames still on their way to the screen may draw with it.
        vkDeviceWaitIdle(device_);
        free_texture(t);
    }

    void shutdown_imgui() override {
        // Waits for the GPU first, so the back-end does not destroy objects a frame in flight
        // still uses.
        if (device_) vkDeviceWaitIdle(device_);
        if (vulkan_ready_) ImGui_ImplVulkan_Shutdown();
        if (sdl_ready_) ImGui_ImplSDL2_Shutdown();
        vulkan_ready_ = sdl_ready_ = false;
    }

  private:
    // The sampler, set layout and pipeline layout of the pictures: made like the font's, so that
    // a picture's set can be bound where Dear ImGui's pipeline expects the font's.
    bool texture_objects() {
        // The pipeline layout is made last, so its presence means all three objects exist. Objects
        // made before a failure are kept and reused by the next try.
        if (texture_layout_) return true;
        if (!upload_pool_) {
            VkCommandPoolCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
            info.queueFamilyIndex = family_;
            if (vkCreateCommandPool(device_, &info, nullptr, &upload_pool_) != VK_SUCCESS) {
                upload_pool_ = VK_NULL_HANDLE;
                return false;
            }
        }
        if (!sampler_) {
            VkSamplerCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            info.magFilter = VK_FILTER_LINEAR;
            info.minFilter = VK_FILTER_LINEAR;
            info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
            info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
            info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
            info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
            info.minLod = -1000;
            info.maxLod = 1000;
            info.maxAnisotropy = 1.0f;
            if (vkCreateSampler(device_, &info, nullptr, &sampler_) != VK_SUCCESS) {
                sampler_ = VK_NULL_HANDLE;
                return false;
            }
        }
        if (!set_layout_) {
            VkDescriptorSetLayoutBinding binding{};
            binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            binding.descriptorCount = 1;
            binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
            // The sampler is fixed in the layout; the descriptor write in upload names the same
            // sampler.
            binding.pImmutableSamplers = &sampler_;
            VkDescriptorSetLayoutCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            info.bindingCount = 1;
            info.pBindings = &binding;
            if (vkCreateDescriptorSetLayout(device_, &info, nullptr, &set_layout_) != VK_SUCCESS) {
                set_layout_ = VK_NULL_HANDLE;
                return false;
            }
        }
        // Four floats at the vertex stage, the push-constant range the pictures' layout needs to
        // be compatible with the one Dear ImGui's pipeline was made with.
        VkPushConstantRange push{};
        push.stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
        push.size = sizeof(float) * 4;
        VkPipelineLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        info.setLayoutCount = 1;
        info.pSetLayouts = &set_layout_;
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &push;
        if (vkCreatePipelineLayout(device_, &info, nullptr, &texture_layout_) != VK_SUCCESS) {
            texture_layout_ = VK_NULL_HANDLE;
            return false;
        }
        return true;
    }

    // Returns the first memory type whose bit is set in `allowed` and that has every flag in
    // `wanted`; e.g. allowed = 0b0110 only considers types 1 and 2.
    std::optional<std::uint32_t> memory_type(std::uint32_t allowed, VkMemoryPropertyFlags wanted) {
        VkPhysicalDeviceMemoryProperties props;
        vkGetPhysicalDeviceMemoryProperties(physical_, &props);
        for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
            if ((allowed & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) {
                return i;
            }
        }
        return std::nullopt;
    }

    // Copies the pixels into a new image through a staging buffer and waits for the copy.
    bool upload(VulkanTexture& t, const std::uint8_t* rgba, int width, int height) {
        // Tight RGBA rows; e.g. 64 x 32 pixels give 64 * 32 * 4 = 8192 bytes.
        const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * 4;
        VkImageCreateInfo image{};
        image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        image.imageType = VK_IMAGE_TYPE_2D;
        image.format = VK_FORMAT_R8G8B8A8_UNORM;
        image.extent = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
        image.mipLevels = 1;
        image.arrayLayers = 1;
        image.samples = VK_SAMPLE_COUNT_1_BIT;
        // With optimal tiling the image cannot be written directly by the CPU, which is why the
        // pixels go through the staging buffer below.
        image.tiling = VK_IMAGE_TILING_OPTIMAL;
        image.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (vkCreateImage(device_, &image, nullptr, &t.image) != VK_SUCCESS) return false;
        VkMemoryRequirements needs;
        vkGetImageMemoryRequirements(device_, t.image, &needs);
        const auto local = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        // Without device-local memory the upload stops; free_texture then destroys the image
        // already created.
        if (!local) return false;
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = needs.size;
        alloc.memoryTypeIndex = *local;
        if (vkAllocateMemory(device_, &alloc, nullptr, &t.memory) != VK_SUCCESS) return false;
        vkBindImageMemory(device_, t.image, t.memory, 0);

        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = t.image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = VK_FORMAT_R8G8B8A8_UNORM;
        view.subresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        view.subresourceRange.levelCount = 1;
        view.subresourceRange.layerCount = 1;
        if (vkCreateImageView(device_, &view, nullptr, &t.view) != VK_SUCCESS) return false;

        VkDescriptorSetAllocateInfo set{};
        set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        set.descriptorPool = pool_;
        set.descriptorSetCount = 1;
        set.pSetLayouts = &set_layout_;
        // The set comes from the shared pool of 64, so this can fail once that pool is used up.
        if (vkAllocateDescriptorSets(device_, &set, &t.set) != VK_SUCCESS) return false;
        VkDescriptorImageInfo described{};
        described.sampler = sampler_;
        described.imageView = t.view;
        // The layout named here is the one the copy below leaves the image in, before any frame
        // can sample it.
        described.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = t.set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &described;
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

        // The staging buffer.
        VkBuffer staging = VK_NULL_HANDLE;
        VkDeviceMemory staging_memory = VK_NULL_HANDLE;
        // Frees whichever staging objects exist; each exit after the buffer is created calls it,
        // and the final one runs after the queue is idle.
        auto release_staging = [&] {
            if (staging) vkDestroyBuffer(device_, staging, nullptr);
            if (staging_memory) vkFreeMemory(device_, staging_memory, nullptr);
        };
        VkBufferCreateInfo buffer{};
        buffer.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        buffer.size = bytes;
        buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        buffer.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(device_, &buffer, nullptr, &staging) != VK_SUCCESS) {
            staging = VK_NULL_HANDLE;
            return false;
        }
        vkGetBufferMemoryRequirements(device_, staging, &needs);
        const auto visible = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        alloc.allocationSize = needs.size;
        // value_or(0) only fills the field; the check below stops the allocation when no suitable
        // type exists.
        alloc.memoryTypeIndex = visible.value_or(0);
        if (!visible || vkAllocateMemory(device_, &alloc, nullptr, &staging_memory) != VK_SUCCESS) {
            staging_memory = VK_NULL_HANDLE;
            release_staging();
            return false;
        }
        vkBindBufferMemory(device_, staging, staging_memory, 0);
        void* mapped = nullptr;
        if (vkMapMemory(device_, staging_memory, 0, bytes, 0, &mapped) != VK_SUCCESS) {
            release_staging();
            return false;
        }
        // The memory is host-coherent, so the copied bytes need no flush before the GPU reads
        // them.
        std::memcpy(mapped, rgba, static_cast<std::size_t>(bytes));
        vkUnmapMemory(device_, staging_memory);

        VkCommandBufferAllocateInfo command{};
        command.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        command.commandPool = upload_pool_;
        command.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        command.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        if (vkAllocateCommandBuffers(device_, &command, &cb) != VK_SUCCESS) {
            release_staging();
            return false;
        }
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &begin);
        // The first barrier takes the image from UNDEFINED, where its old contents are discarded,
        // to the layout the copy writes into; the whole image is overwritten anyway.
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = t.image;
        barrier.subresourceRange = view.subresourceRange;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        VkBufferImageCopy region{};
        region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        region.imageSubresource.layerCount = 1;
        region.imageExtent = image.extent;
        vkCmdCopyBufferToImage(cb, staging, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        // The second barrier makes the copied pixels visible to fragment shaders and moves the
        // image to the shader-read layout the descriptor names.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
        vkEndCommandBuffer(cb);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        // Waiting for the queue ensures the copy has finished before the staging buffer and
        // command buffer are freed; the return value tells whether the submission was accepted.
        const bool sent = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS;
        vkQueueWaitIdle(queue_);
        vkFreeCommandBuffers(device_, upload_pool_, 1, &cb);
        release_staging();
        return sent;
    }

    // Accepts a partly built picture: only the handles that exist are released, then the struct
    // itself is deleted.
    void free_texture(VulkanTexture* t) {
        if (t->set) vkFreeDescriptorSets(device_, pool_, 1, &t->set);
        if (t->view) vkDestroyImageView(device_, t->view, nullptr);
        if (t->image) vkDestroyImage(device_, t->image, nullptr);
        if (t->memory) vkFreeMemory(device_, t->memory, nullptr);
        delete t;
    }

    // Wraps every draw command with one of our pictures in a bind and a reset.
    void bind_pictures(ImDrawData* data) {
        // With no pictures, no draw command can need a different set.
        if (textures_.empty()) return;
        for (int n = 0; n < data->CmdListsCount; ++n) {
            ImVector<ImDrawCmd>& commands = data->CmdLists[n]->CmdBuffer;
            for (int i = 0; i < commands.Size; ++i) {
                const ImDrawCmd& cmd = commands[i];
                // Commands that are already callbacks are left alone, including the ones this loop
                // inserted.
                if (cmd.UserCallback) continue;
                auto* t = static_cast<VulkanTexture*>(cmd.TextureId);
                // Only ids made by create_texture are wrapped; the font's commands and unknown ids
                // are drawn as Dear ImGui records them.
                if (std::find(textures_.begin(), textures_.end(), t) == textures_.end()) continue;
                // The bind and reset are copies of the command with no elements, so they draw
                // nothing. The reset goes in first, after the command, so index i still points at
                // the command when the bind is placed before it.
                ImDrawCmd bind = cmd;
                bind.UserCallback = bind_texture;
                bind.UserCallbackData = t;
                bind.ElemCount = 0;
                ImDrawCmd reset = cmd;
                reset.UserCallback = ImDrawCallback_ResetRenderState;
                reset.UserCallbackData = nullptr;
                reset.ElemCount = 0;
                commands.insert(commands.begin() + i + 1, reset);
                commands.insert(commands.begin() + i, bind);
                // Trace with the picture's command at 3: the reset lands at 4, then the bind at 3
                // pushes the command to 4 and the reset to 5; i becomes 5, and the loop's
                // increment continues at 6.
                i += 2;
            }
        }
    }

    // Live pictures, owned by the renderer; destroy_texture removes and frees one, and the
    // destructor frees any still left.
    std::vector<VulkanTexture*> textures_;
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout texture_layout_ = VK_NULL_HANDLE;
    // A pool of its own for picture uploads, so they never touch the per-frame command buffers the
    // swap chain owns.
    VkCommandPool upload_pool_ = VK_NULL_HANDLE;

    SDL_Window* window_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    // UINT32_MAX until setup finds a family that can draw and present.
    std::uint32_t family_ = UINT32_MAX;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    // Dear ImGui's helper for the swap chain, render pass, per-frame buffers and semaphores; built
    // by setup and rebuilt by new_frame.
    ImGui_ImplVulkanH_Window wd_{};
    bool window_data_ready_ = false;
    // Set by present when the swap chain is out of date or suboptimal, cleared by new_frame once
    // the rebuild is done.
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
    // The renderer takes the window at once, so if setup fails, its destructor frees the window
    // along with whatever setup had created.
    auto renderer = std::make_unique<VulkanRenderer>(window);
    if (auto ready = renderer->setup(); !ready) return core::fail(ready.error());
    return std::unique_ptr<Renderer>(std::move(renderer));
}

}  // namespace platform::settings_window
